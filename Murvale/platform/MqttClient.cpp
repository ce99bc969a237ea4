/*
 * Wraps Paho's asynchronous MQTT C client behind coroutines on the owning object's thread. Paho
 * work runs on the shared Paho thread and on Paho's own threads; every callback reaches the client
 * through a Session that may outlive it, whose relay queues work onto the client's thread until
 * the shut-down detaches it. Each pending operation is a Completion: creation, host lookup,
 * connect, and one per request token, all failed together by failPending(). Received messages pass
 * through a bounded inbox into weakly held streams, and drops are counted per topic and reported
 * when a Burst of them ends. shutdown() destroys the handle on the Paho thread, after an optional
 * last word, and then finishes closed().
 */
#include "MqttClient.h"

#include "Completion.h"
#include "MqttInbox.h"
#include "PahoThread.h"

#include <MQTTAsync.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QStringDecoder>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace Platform {

namespace {

std::exception_ptr errorPointer(const MqttError &error)
{
    return std::make_exception_ptr(error);
}

void initializePahoOnce()
{
    static std::once_flag once;
    // Global initialization runs once per process, whichever client gets there first;
    // do_openssl_init = 0 tells Paho not to initialize OpenSSL itself.
    std::call_once(once, [] {
        MQTTAsync_init_options options = MQTTAsync_init_options_initializer;
        options.do_openssl_init = 0;
        MQTTAsync_global_init(&options);
    });
}

QString serverUri(const QString &host, quint16 port)
{
    const bool ipv6 = host.contains(u':') && !host.startsWith(u'[');
    return QStringLiteral("tcp://%1:%2").arg(ipv6 ? u'[' + host + u']' : host).arg(port);
}

} // namespace

// Hands work to the client's thread for as long as the client is there: detached before the
// client goes (or stops listening), so nothing reaches a client that is gone.
class MqttClient::Relay
{
public:
    explicit Relay(MqttClient *client)
        : m_client(client)
    {
    }

    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_client = nullptr;
    }

    template<typename Function>
    void post(Function function)
    {
        // The lock covers both the check and the queuing, so detach() cannot clear the client
        // between them; once detach() returns, nothing more is queued. Calls already queued have
        // the client as their context, so Qt drops them if it is destroyed.
        std::lock_guard lock(m_mutex);
        if (m_client == nullptr) {
            return;
        }
        MqttClient *client = m_client;
        QMetaObject::invokeMethod(client, [client, function = std::move(function)] { function(*client); }, Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    MqttClient *m_client;
};

// What the Paho client uses for as long as it lives, which may be longer than the MqttClient:
// it is destroyed on the Paho thread after the shut-down. The context of every Paho callback.
struct MqttClient::Session {
    explicit Session(MqttClient *client)
        : relay(client)
        , owner(client)
    {
    }

    static Session *of(void *context) { return static_cast<Session *>(context); }

    // The connection's events, until the shut-down.
    Relay relay;
    // The end of the shut-down, for as long as the client is there.
    Relay owner;
    // Set on the Paho thread at creation and cleared there by MQTTAsync_destroy; the client keeps
    // its own copy in m_handle.
    MQTTAsync handle = nullptr;
    QByteArray uri;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;
    std::optional<Options::Will> will;
    QByteArray willTopic;
    // Received messages on their way to the client's thread.
    MqttInbox inbox{handOverCapacity};

    // The last word's progress, told by Paho's threads to the one that says it.
    std::mutex mutex;
    std::condition_variable progressed;
    bool acknowledged = false;
    bool disconnected = false;
    std::optional<QString> failure;

    // Changes the shared state under the mutex, then wakes every waiter after releasing it.
    void progress(const std::function<void()> &change)
    {
        {
            std::lock_guard lock(mutex);
            change();
        }
        progressed.notify_all();
    }

    // Waits for the Paho client to say `done`; false when `bound` ran out first.
    bool awaitProgress(std::chrono::milliseconds bound, bool &done)
    {
        std::unique_lock lock(mutex);
        // Also returns true as soon as any failure is recorded, so the caller checks
        // failureSoFar() next.
        return progressed.wait_for(lock, bound, [&] { return done || failure; });
    }

    // Runs off the main thread; Paho's calls are never made holding `mutex`.
    Closing sayLastWord(const LastWord &word)
    {
        // Nothing to say it on: a default Closing, the same that is reported when no last word was
        // asked.
        if (!MQTTAsync_isConnected(handle)) {
            return {};
        }
        const QByteArray topic = word.topic.toUtf8();
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = const_cast<char *>(word.payload.constData());
        message.payloadlen = int(word.payload.size());
        // QoS 1, so that the broker's PUBACK confirms the word arrived before the disconnect is
        // sent.
        message.qos = 1;
        message.retained = 0;
        MQTTAsync_responseOptions sending = MQTTAsync_responseOptions_initializer;
        sending.onSuccess = [](void *context, MQTTAsync_successData *) { of(context)->progress([session = of(context)] { session->acknowledged = true; }); };
        sending.onFailure = &Session::failed;
        sending.context = this;
        int rc = MQTTAsync_sendMessage(handle, topic.constData(), &message, &sending);
        if (rc != MQTTASYNC_SUCCESS) {
            return {Ending::failed, QString::fromUtf8(MqttError::fromCode(rc).what())};
        }
        // Ends at acknowledgementBound, or early when failed() or connectionLost() records a
        // failure.
        if (!awaitProgress(word.acknowledgementBound, acknowledged)) {
            return {Ending::lastWordUnacknowledged, {}};
        }
        if (const auto failed = failureSoFar()) {
            return {Ending::failed, *failed};
        }
        MQTTAsync_disconnectOptions disconnecting = MQTTAsync_disconnectOptions_initializer;
        // Timeout 0 makes Paho disconnect without delaying for in-flight work; the wait happens
        // here instead, bounded by disconnectBound.
        disconnecting.timeout = 0;
        disconnecting.onSuccess = [](void *context, MQTTAsync_successData *) { of(context)->progress([session = of(context)] { session->disconnected = true; }); };
        disconnecting.onFailure = &Session::failed;
        disconnecting.context = this;
        rc = MQTTAsync_disconnect(handle, &disconnecting);
        if (rc != MQTTASYNC_SUCCESS) {
            return {Ending::failed, QString::fromUtf8(MqttError::fromCode(rc).what())};
        }
        if (!awaitProgress(word.disconnectBound, disconnected)) {
            return {Ending::disconnectUnfinished, {}};
        }
        // A disconnect that completed still counts as said, even when a failure was recorded along
        // the way.
        if (const auto failed = failureSoFar(); failed && !disconnected) {
            return {Ending::failed, *failed};
        }
        return {Ending::saidLastWord, {}};
    }

    std::optional<QString> failureSoFar()
    {
        std::lock_guard lock(mutex);
        return failure;
    }

    static void failed(void *context, MQTTAsync_failureData *response)
    {
        // Only a negative code is taken as Paho's own; any other, or no response at all, becomes
        // MQTTASYNC_FAILURE.
        const MqttError error = response ? MqttError::fromCode(response->code < 0 ? response->code : MQTTASYNC_FAILURE, response->message)
                                         : MqttError::fromCode(MQTTASYNC_FAILURE);
        // Keeps the first failure: a later one never replaces it.
        of(context)->progress([session = of(context), text = QString::fromUtf8(error.what())] { session->failure = session->failure.value_or(text); });
    }

    static void connected(void *context, MQTTAsync_successData *)
    {
        // Clears the flag and finishes the connect's Completion on the client's thread; a connect
        // already failed by failPending() has nothing left to finish.
        of(context)->relay.post([](MqttClient &client) {
            client.m_connectUnderWay = false;
            if (auto done = std::exchange(client.m_connecting, {})) {
                done->finish();
            }
        });
    }

    static void connectFailed(void *context, MQTTAsync_failureData *response)
    {
        // Unlike the request failures, the code is passed unchanged, whatever its sign.
        const MqttError error = response ? MqttError::fromCode(response->code, response->message) : MqttError::fromCode(MQTTASYNC_FAILURE);
        of(context)->relay.post([error](MqttClient &client) {
            client.m_connectUnderWay = false;
            if (auto done = std::exchange(client.m_connecting, {})) {
                done->finish(errorPointer(error));
            }
        });
    }

    static void requestSucceeded(void *context, MQTTAsync_successData *response)
    {
        // Without a response there is no token to match, so the request stays pending until the
        // shut-down or a connection loss fails it.
        if (response == nullptr) {
            return;
        }
        const int token = response->token;
        of(context)->relay.post([token](MqttClient &client) { client.finishRequest(token, nullptr); });
    }

    static void requestFailed(void *context, MQTTAsync_failureData *response)
    {
        if (response == nullptr) {
            return;
        }
        const int token = response->token;
        const MqttError error = MqttError::fromCode(response->code < 0 ? response->code : MQTTASYNC_FAILURE, response->message);
        of(context)->relay.post([token, error](MqttClient &client) { client.finishRequest(token, errorPointer(error)); });
    }

    static void connectionLost(void *context, char *cause)
    {
        const QString text = cause ? QString::fromUtf8(cause) : QStringLiteral("closed by the broker or the network");
        // The cause was copied into `text` before Paho's buffer is freed.
        MQTTAsync_free(cause);
        Session *const session = of(context);
        // Also the end of a last word under way.
        session->progress([session, text] { session->failure = session->failure.value_or("connection lost: " + text); });
        // On the client's thread every pending operation fails with the cause before
        // connectionLost is emitted.
        session->relay.post([text](MqttClient &client) {
            client.failPending(MqttError("connection lost: " + text.toStdString()));
            Q_EMIT client.connectionLost(text);
        });
    }

    static int messageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
    {
        // Paho gives a length only for a topic that may hold a NUL; 0 means a NUL-terminated
        // string.
        const QByteArray topic = topicLength > 0 ? QByteArray(topicName, topicLength) : QByteArray(topicName);
        MqttMessage received;
        received.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
        received.qos = message->qos;
        received.retained = message->retained != 0;
        received.duplicate = message->dup != 0;
        // Payload and topic are copied above, so Paho's buffers are freed before any further work.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);

        auto decoder = QStringDecoder(QStringDecoder::Utf8);
        received.topic = decoder(topic);
        const QString named = received.topic;
        MqttMessageStream::Element element = std::move(received);
        // A topic that fails UTF-8 decoding is delivered as an error element in the message's
        // place, still counted under the decoded name if it is dropped.
        if (decoder.hasError()) {
            element = MqttError("received a PUBLISH whose topic is not valid UTF-8");
        }
        // One hand-over at a time, however many messages come meanwhile.
        if (of(context)->inbox.put(std::move(element), named)) {
            of(context)->relay.post([](MqttClient &client) { client.takeMessages(); });
        }
        // Returning 1 tells Paho the message was taken; 0 would make Paho try to deliver it again.
        return 1;
    }
};

// How the shut-down ended, kept for every caller of closed(), also those that come later.
struct MqttClient::ClosedState {
    std::shared_ptr<Completion> done;
    // Empty until closedWith() runs; closed() then reports that the client went first.
    std::optional<Closing> closing;
};

// m_closed is built with its Completion in place so closed() can be awaited from the start; the
// Session holds `this` only through its two relays.
MqttClient::MqttClient(const Options &options, QObject *parent)
    : QObject(parent)
    , m_host(options.host)
    , m_port(options.port)
    , m_session(std::make_shared<Session>(this))
    , m_keepAlive(options.keepAlive)
    , m_connectTimeout(options.connectTimeout)
    , m_closed(std::make_shared<ClosedState>(ClosedState{std::make_shared<Completion>(this), std::nullopt}))
{
    // Each end of a burst of drops reports what was counted since the last report.
    QObject::connect(&m_drops, &Burst::ended, this, &MqttClient::reportDropped);
    // Paho takes C strings: a NUL would cut the host, user name or password short and send
    // something else than the user gave (MQTT strings may not hold one anyway).
    for (const QString *text : {&options.host, &options.username, &options.password}) {
        if (text->contains(QChar(0))) {
            throw MqttError("The broker settings contain a NUL character");
        }
    }
    // Paho connects to the looked-up address given at connect(); it never resolves this one.
    m_session->uri = serverUri(options.host, options.port).toUtf8();
    m_session->clientId = options.clientId.toUtf8();
    m_session->username = options.username.toUtf8();
    m_session->password = options.password.toUtf8();
    m_session->will = options.will;
    m_session->willTopic = options.will ? options.will->topic.toUtf8() : QByteArray();
    // Creation runs on the Paho thread; its handle and result come back through the relay to
    // created(), which releases a connect waiting in awaitCreation().
    PahoThread::instance().run([session = m_session] {
        initializePahoOnce();
        MQTTAsync_createOptions createOptions = MQTTAsync_createOptions_initializer;
        createOptions.MQTTVersion = MQTTVERSION_3_1_1;
        MQTTAsync handle = nullptr;
        int rc = MQTTAsync_createWithOptions(&handle, session->uri.constData(), session->clientId.constData(), MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                             &createOptions);
        if (rc == MQTTASYNC_SUCCESS) {
            // The Session is the context of every callback, so its address must stay valid for the
            // handle's life; the lambdas holding its shared_ptr keep it alive.
            rc = MQTTAsync_setCallbacks(handle, session.get(), &Session::connectionLost, &Session::messageArrived, nullptr);
            if (rc != MQTTASYNC_SUCCESS) {
                MQTTAsync_destroy(&handle);
            }
        }
        session->handle = rc == MQTTASYNC_SUCCESS ? handle : nullptr;
        // On failure the handle is null and rc holds Paho's code, which connect() turns into an
        // error naming the URI.
        session->relay.post([handle = session->handle, rc](MqttClient &client) { client.created(handle, rc); });
    });
}

MqttClient::~MqttClient()
{
    // Returns at once after an earlier shutdown(lastWord), which keeps its course; either way the
    // handle's destruction is already queued.
    shutdown();
    // After this nothing from the Paho thread reaches the client, so the closing stays empty and
    // closed() reports that the client went first.
    m_session->owner.detach();
    // A last word goes on without this object; those waiting for it are let go now.
    m_closed->done->finish();
}

// Runs on the client's thread; setting m_creationResult marks creation as over for
// awaitCreation().
void MqttClient::created(void *handle, int result)
{
    m_handle = handle;
    m_creationResult = result;
    if (auto done = std::exchange(m_creation, {})) {
        done->finish();
    }
}

QCoro::Task<> MqttClient::awaitCreation()
{
    // Creation not reported yet: wait for created(), or for failPending(), which finishes
    // m_creation with an error.
    if (!m_creationResult) {
        auto done = std::make_shared<Completion>(this);
        m_creation = done;
        co_await *done;
    }
}

QCoro::Task<QByteArray> MqttClient::serverAddress()
{
    // Copied so that the URI can be built after the lookup without reading members again.
    const QString host = m_host;
    const quint16 port = m_port;
    // A literal address, IPv4 or IPv6, needs no lookup and goes straight into the URI.
    if (QHostAddress(host).isNull()) {
        // Paho would look the name up itself, holding its global lock, which every call on
        // this thread needs: a slow resolver would freeze the program.
        struct Lookup {
            std::shared_ptr<Completion> done;
            QHostInfo info;
        };
        const auto lookup = std::make_shared<Lookup>(Lookup{std::make_shared<Completion>(this), QHostInfo()});
        // Kept in m_lookup so that failPending() can finish it with an error at the shut-down or a
        // connection loss.
        m_lookup = lookup->done;
        // Abandoned at the shut-down, which finishes `done` first, by ignoring its answer: Qt's
        // abortHostLookup(), or a context object that goes first, leaks what it holds.
        QHostInfo::lookupHost(host, [lookup](const QHostInfo &info) {
            // The lambda holds the shared Lookup, so an answer after the shut-down writes into
            // state that nothing reads any more, and finish() on the done Completion returns at
            // once.
            lookup->info = info;
            lookup->done->finish();
        });
        // Fails at the shut-down, which abandons the lookup.
        co_await *lookup->done;
        const QHostInfo &info = lookup->info;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            const QString reason = info.error() != QHostInfo::NoError ? info.errorString() : QStringLiteral("it has no address");
            throw MqttError(QStringLiteral("cannot look up the broker's host \"%1\": %2").arg(host, reason).toStdString());
        }
        // IPv4 first, as Paho chose when it looked names up itself.
        const QList<QHostAddress> addresses = info.addresses();
        const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &address) { return address.protocol() == QAbstractSocket::IPv4Protocol; });
        co_return serverUri((ipv4 != addresses.end() ? *ipv4 : addresses.first()).toString(), port).toUtf8();
    }
    co_return serverUri(host, port).toUtf8();
}

// Runs creation, lookup and Paho's connect in turn, each awaited; m_connectUnderWay refuses a
// second connect until one of them ends.
QCoro::Task<> MqttClient::connect()
{
    if (m_shutDown) {
        throw MqttError::shutDown();
    }
    if (m_connectUnderWay) {
        throw MqttError("a connect is already under way");
    }
    m_connectUnderWay = true;
    // Expires at the shut-down, which also fails what is awaited here.
    const std::weak_ptr<const void> alive = m_lifetime;
    co_await awaitCreation();
    // Checks only the local weak pointer: after the shut-down the object may be gone, and
    // failPending() has already cleared m_connectUnderWay.
    if (alive.expired()) {
        throw MqttError::shutDown();
    }
    if (*m_creationResult != MQTTASYNC_SUCCESS) {
        m_connectUnderWay = false;
        throw MqttError::fromCode(*m_creationResult, m_session->uri.constData());
    }
    std::exception_ptr failure;
    QByteArray address;
    // The error is held rather than rethrown at once so that `alive` is checked first: after the
    // shut-down the object must not be touched.
    try {
        address = co_await serverAddress();
    } catch (const MqttError &) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        throw MqttError::shutDown();
    }
    if (failure) {
        m_connectUnderWay = false;
        std::rethrow_exception(failure);
    }
    const Session &session = *m_session;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.keepAliveInterval = int(m_keepAlive.count());
    options.connectTimeout = int(m_connectTimeout.count());
    options.cleansession = 1;
    // One server URI, the looked-up address, replaces the one given at creation.
    char *const addresses[] = {address.data()};
    options.serverURIs = addresses;
    options.serverURIcount = 1;
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    if (session.will) {
        will.topicName = session.willTopic.constData();
        // With message null, Paho takes the will from the binary payload fields, which may hold
        // any bytes.
        will.message = nullptr;
        will.payload.data = session.will->payload.constData();
        will.payload.len = int(session.will->payload.size());
        will.qos = session.will->qos;
        will.retained = session.will->retain ? 1 : 0;
        options.will = &will;
    }
    options.username = session.username.constData();
    options.password = session.password.constData();
    // No automatic reconnect: a lost connection is only reported, through connectionLost.
    options.automaticReconnect = 0;
    options.onSuccess = &Session::connected;
    options.onFailure = &Session::connectFailed;
    options.context = m_session.get();

    // Made before the call but stored only once Paho accepts it, so a rejected connect leaves
    // m_connecting empty.
    const auto done = std::make_shared<Completion>(this);
    const int rc = MQTTAsync_connect(m_handle, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        m_connectUnderWay = false;
        throw MqttError::fromCode(rc);
    }
    m_connecting = done;
    // Ends when Session::connected or connectFailed runs on this thread, or when failPending()
    // fails it.
    co_await *done;
}

QCoro::Task<> MqttClient::subscribe(const QList<Subscription> &subscriptions)
{
    if (m_shutDown) {
        throw MqttError::shutDown();
    }
    if (m_handle == nullptr) {
        throw MqttError("the client is not connected");
    }
    std::vector<QByteArray> filters;
    std::vector<char *> filterPointers;
    std::vector<int> qos;
    // Reserved so the vector never reallocates while pointers into its elements are being taken.
    filters.reserve(subscriptions.size());
    for (const Subscription &subscription : subscriptions) {
        filters.push_back(subscription.topicFilter.toUtf8());
        filterPointers.push_back(filters.back().data());
        qos.push_back(subscription.qos);
    }
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &Session::requestSucceeded;
    options.onFailure = &Session::requestFailed;
    options.context = m_session.get();
    const int rc = MQTTAsync_subscribeMany(m_handle, int(filterPointers.size()), filterPointers.data(), qos.data(), &options);
    // A rejected call throws at once; otherwise Paho has set options.token, under which the
    // request waits for requestSucceeded or requestFailed.
    co_await awaitRequest(rc, options.token);
}

QCoro::Task<> MqttClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (m_shutDown) {
        throw MqttError::shutDown();
    }
    if (m_handle == nullptr) {
        throw MqttError("the client is not connected");
    }
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(payload.constData());
    message.payloadlen = int(payload.size());
    message.qos = qos;
    message.retained = retain ? 1 : 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &Session::requestSucceeded;
    options.onFailure = &Session::requestFailed;
    options.context = m_session.get();
    // The topic's UTF-8 bytes are a temporary that lives until the end of this full expression,
    // which covers the call.
    const int rc = MQTTAsync_sendMessage(m_handle, topic.toUtf8().constData(), &message, &options);
    co_await awaitRequest(rc, options.token);
}

QCoro::Task<> MqttClient::awaitRequest(int result, int token)
{
    if (result != MQTTASYNC_SUCCESS) {
        throw MqttError::fromCode(result);
    }
    auto done = std::make_shared<Completion>(this);
    // Keyed by Paho's token; finishRequest() removes the entry and wakes this waiter, and
    // failPending() fails every entry at once.
    m_requests[token] = done;
    co_await *done;
}

// Only the first call acts, so it alone decides whether a last word is said.
void MqttClient::shutdown(std::optional<LastWord> lastWord)
{
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    // Resetting m_lifetime expires the weak pointers that connect() checks after each suspension.
    m_lifetime.reset();
    m_handle = nullptr;
    // From now on Paho's events are dropped instead of queued; only `owner` still carries the end
    // of the shut-down.
    m_session->relay.detach();
    // After the creation, which was handed over first. A last word waits on the broker, which
    // must hold up no other client's creation: it is said aside, then the client destroyed here.
    PahoThread::instance().run([session = m_session, lastWord = std::move(lastWord)] {
        // Creation failed: there is no handle to destroy.
        if (session->handle == nullptr) {
            session->owner.post([](MqttClient &client) { client.closedWith({}); });
            return;
        }
        // Without a last word, or with the connection already gone, the handle is destroyed at
        // once and a default Closing is reported.
        if (!lastWord || !MQTTAsync_isConnected(session->handle)) {
            MQTTAsync_destroy(&session->handle);
            session->owner.post([](MqttClient &client) { client.closedWith({}); });
            return;
        }
        PahoThread::instance().runAside([session, lastWord = *lastWord] {
            const Closing closing = session->sayLastWord(lastWord);
            session->owner.post([closing](MqttClient &client) { client.closedWith(closing); });
            // The destruction goes back onto the Paho thread, behind any work queued there
            // meanwhile.
            PahoThread::instance().run([session] { MQTTAsync_destroy(&session->handle); });
        });
    });
    // Every awaited operation of this client now throws the shut-down error.
    failPending(MqttError::shutDown());
    // Ending the streams lets readers waiting on them finish too.
    for (const auto &weakStream : std::exchange(m_streams, {})) {
        if (const auto stream = weakStream.lock()) {
            stream->close();
        }
    }
}

QCoro::Task<MqttClient::Closing> MqttClient::closed()
{
    // A copy of the shared state, so the result can still be read after the client is destroyed.
    const std::shared_ptr<ClosedState> state = m_closed;
    co_await *state->done;
    co_return state->closing.value_or(Closing{Ending::failed, QStringLiteral("the client went before its connection had closed")});
}

void MqttClient::closedWith(const Closing &closing)
{
    m_closed->closing = closing;
    m_closed->done->finish();
}

std::shared_ptr<MqttMessageStream> MqttClient::messages()
{
    auto stream = std::make_shared<MqttMessageStream>(this, streamCapacity);
    // A stream asked for after the shut-down comes back already closed, so its reader ends at
    // once.
    if (m_shutDown) {
        stream->close();
    } else {
        // Prunes streams that their holders have released, so the list does not grow with every
        // call.
        std::erase_if(m_streams, [](const auto &weak) { return weak.expired(); });
        m_streams.push_back(stream);
    }
    return stream;
}

void MqttClient::finishRequest(int token, std::exception_ptr error)
{
    const auto found = m_requests.find(token);
    // An unknown token is ignored, as after failPending() has emptied the map.
    if (found == m_requests.end()) {
        return;
    }
    const auto done = found->second;
    m_requests.erase(found);
    done->finish(std::move(error));
}

void MqttClient::failPending(const MqttError &error)
{
    const auto pointer = errorPointer(error);
    m_connectUnderWay = false;
    // Covers each single-waiter completion; exchange empties each slot first, so a callback that
    // arrives later finds nothing to finish.
    for (std::shared_ptr<Completion> *pending : {&m_creation, &m_lookup, &m_connecting}) {
        if (auto done = std::exchange(*pending, {})) {
            done->finish(pointer);
        }
    }
    // Every request waiter gets the same error object.
    for (auto &[token, done] : std::exchange(m_requests, {})) {
        done->finish(pointer);
    }
}

void MqttClient::takeMessages()
{
    // The streams have ended at the shut-down.
    if (m_shutDown) {
        return;
    }
    // Takes everything the inbox holds, together with the per-topic counts of messages it had to
    // drop.
    MqttInbox::Contents contents = m_session->inbox.take();
    for (MqttMessageStream::Element &element : contents.elements) {
        // Errors carry no topic, so their drops are counted under the empty name.
        const QString topic = std::holds_alternative<MqttMessage>(element) ? std::get<MqttMessage>(element).topic : QString();
        deliver(std::move(element), topic);
    }
    for (const auto &[topic, count] : contents.dropped) {
        // Inbox drops join the stream drops in m_dropped; each entry restarts the burst's quiet
        // timer.
        m_dropped[topic] += count;
        m_drops.happened();
    }
}

void MqttClient::deliver(MqttMessageStream::Element element, const QString &topic)
{
    bool dropped = false;
    for (const auto &weakStream : m_streams) {
        if (const auto stream = weakStream.lock()) {
            // push() is evaluated first, so every live stream is tried even after one has refused;
            // any refusal counts the element as dropped once, whatever the number of streams that
            // refused.
            dropped = !stream->push(element) || dropped;
        }
    }
    if (dropped) {
        ++m_dropped[topic];
        m_drops.happened();
    }
}

void MqttClient::reportDropped()
{
    // The counts are swapped out before emitting, so drops caused by a connected slot start a
    // fresh count; three drops on a/b give messagesDropped("a/b", 3).
    for (const auto &[topic, count] : std::exchange(m_dropped, {})) {
        Q_EMIT messagesDropped(topic, count);
    }
}

} // namespace Platform
