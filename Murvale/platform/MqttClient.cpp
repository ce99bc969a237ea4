#include "MqttClient.h"

#include "Completion.h"
#include "MqttInbox.h"
#include "PahoThread.h"

#include <MQTTAsync.h>

#include <QStringDecoder>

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

// Receives Paho's callbacks on Paho's threads and posts them to the client's thread. Detached
// at the shut-down, before the Paho handle is destroyed, so nothing reaches a client that is gone.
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
        std::lock_guard lock(m_mutex);
        if (m_client == nullptr) {
            return;
        }
        MqttClient *client = m_client;
        QMetaObject::invokeMethod(client, [client, function = std::move(function)] { function(*client); }, Qt::QueuedConnection);
    }

    static Relay *of(void *context) { return static_cast<Relay *>(context); }

    MqttInbox &inbox() { return m_inbox; }

    static void connected(void *context, MQTTAsync_successData *)
    {
        of(context)->post([](MqttClient &client) {
            client.m_connectUnderWay = false;
            if (auto done = std::exchange(client.m_connecting, {})) {
                done->finish();
            }
        });
    }

    static void connectFailed(void *context, MQTTAsync_failureData *response)
    {
        const MqttError error = response ? MqttError::fromCode(response->code, response->message) : MqttError::fromCode(MQTTASYNC_FAILURE);
        of(context)->post([error](MqttClient &client) {
            client.m_connectUnderWay = false;
            if (auto done = std::exchange(client.m_connecting, {})) {
                done->finish(errorPointer(error));
            }
        });
    }

    static void disconnected(void *context, MQTTAsync_successData *)
    {
        of(context)->post([](MqttClient &client) {
            if (auto done = std::exchange(client.m_disconnecting, {})) {
                done->finish();
            }
        });
    }

    static void disconnectFailed(void *context, MQTTAsync_failureData *response)
    {
        const MqttError error = response ? MqttError::fromCode(response->code, response->message) : MqttError::fromCode(MQTTASYNC_FAILURE);
        of(context)->post([error](MqttClient &client) {
            if (auto done = std::exchange(client.m_disconnecting, {})) {
                done->finish(errorPointer(error));
            }
        });
    }

    static void requestSucceeded(void *context, MQTTAsync_successData *response)
    {
        if (response == nullptr) {
            return;
        }
        const int token = response->token;
        of(context)->post([token](MqttClient &client) { client.finishRequest(token, nullptr); });
    }

    static void requestFailed(void *context, MQTTAsync_failureData *response)
    {
        if (response == nullptr) {
            return;
        }
        const int token = response->token;
        const MqttError error = MqttError::fromCode(response->code < 0 ? response->code : MQTTASYNC_FAILURE, response->message);
        of(context)->post([token, error](MqttClient &client) { client.finishRequest(token, errorPointer(error)); });
    }

    static void connectionLost(void *context, char *cause)
    {
        const QString text = cause ? QString::fromUtf8(cause) : QStringLiteral("closed by the broker or the network");
        MQTTAsync_free(cause);
        of(context)->post([text](MqttClient &client) {
            client.failPending(MqttError("connection lost: " + text.toStdString()));
            Q_EMIT client.connectionLost(text);
        });
    }

    static int messageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
    {
        const QByteArray topic = topicLength > 0 ? QByteArray(topicName, topicLength) : QByteArray(topicName);
        MqttMessage received;
        received.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
        received.qos = message->qos;
        received.retained = message->retained != 0;
        received.duplicate = message->dup != 0;
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);

        auto decoder = QStringDecoder(QStringDecoder::Utf8);
        received.topic = decoder(topic);
        const QString named = received.topic;
        MqttMessageStream::Element element = std::move(received);
        if (decoder.hasError()) {
            element = MqttError("received a PUBLISH whose topic is not valid UTF-8");
        }
        // One hand-over at a time, however many messages come meanwhile.
        if (of(context)->m_inbox.put(std::move(element), named)) {
            of(context)->post([](MqttClient &client) { client.takeMessages(); });
        }
        return 1;
    }

private:
    std::mutex m_mutex;
    MqttClient *m_client;
    MqttInbox m_inbox{handOverCapacity};
};

// What the Paho client uses for as long as it lives, which may be longer than this object: it
// is destroyed on the Paho thread after the shut-down.
struct MqttClient::Session {
    explicit Session(MqttClient *client)
        : relay(client)
    {
    }

    Relay relay;
    MQTTAsync handle = nullptr;
    QByteArray uri;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;
    std::optional<Options::Will> will;
    QByteArray willTopic;
};

MqttClient::MqttClient(const Options &options, QObject *parent)
    : QObject(parent)
    , m_session(std::make_shared<Session>(this))
    , m_keepAlive(options.keepAlive)
    , m_connectTimeout(options.connectTimeout)
{
    QObject::connect(&m_drops, &Burst::ended, this, &MqttClient::reportDropped);
    // Paho takes C strings: a NUL would cut the host, user name or password short and send
    // something else than the user gave (MQTT strings may not hold one anyway).
    for (const QString *text : {&options.host, &options.username, &options.password}) {
        if (text->contains(QChar(0))) {
            throw MqttError("The broker settings contain a NUL character");
        }
    }
    m_session->uri = serverUri(options.host, options.port).toUtf8();
    m_session->clientId = options.clientId.toUtf8();
    m_session->username = options.username.toUtf8();
    m_session->password = options.password.toUtf8();
    m_session->will = options.will;
    m_session->willTopic = options.will ? options.will->topic.toUtf8() : QByteArray();
    PahoThread::instance().run([session = m_session] {
        initializePahoOnce();
        MQTTAsync_createOptions createOptions = MQTTAsync_createOptions_initializer;
        createOptions.MQTTVersion = MQTTVERSION_3_1_1;
        MQTTAsync handle = nullptr;
        int rc = MQTTAsync_createWithOptions(&handle, session->uri.constData(), session->clientId.constData(), MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                             &createOptions);
        if (rc == MQTTASYNC_SUCCESS) {
            rc = MQTTAsync_setCallbacks(handle, &session->relay, &Relay::connectionLost, &Relay::messageArrived, nullptr);
            if (rc != MQTTASYNC_SUCCESS) {
                MQTTAsync_destroy(&handle);
            }
        }
        session->handle = rc == MQTTASYNC_SUCCESS ? handle : nullptr;
        session->relay.post([handle = session->handle, rc](MqttClient &client) { client.created(handle, rc); });
    });
}

MqttClient::~MqttClient()
{
    m_lifetime.reset();
    shutdown();
}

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
    if (!m_creationResult) {
        auto done = std::make_shared<Completion>(this);
        m_creation = done;
        co_await *done;
    }
}

QCoro::Task<> MqttClient::connect()
{
    if (m_shutDown) {
        throw MqttError("the client has been shut down");
    }
    if (m_connectUnderWay) {
        throw MqttError("a connect is already under way");
    }
    m_connectUnderWay = true;
    const std::weak_ptr<const void> alive = m_lifetime;
    std::exception_ptr failure;
    try {
        co_await awaitCreation();
    } catch (const MqttError &) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        throw MqttError("the client has been shut down");
    }
    if (failure) {
        m_connectUnderWay = false;
        std::rethrow_exception(failure);
    }
    if (*m_creationResult != MQTTASYNC_SUCCESS) {
        m_connectUnderWay = false;
        throw MqttError::fromCode(*m_creationResult, m_session->uri.constData());
    }
    const Session &session = *m_session;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.keepAliveInterval = int(m_keepAlive.count());
    options.connectTimeout = int(m_connectTimeout.count());
    options.cleansession = 1;
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    if (session.will) {
        will.topicName = session.willTopic.constData();
        will.message = nullptr;
        will.payload.data = session.will->payload.constData();
        will.payload.len = int(session.will->payload.size());
        will.qos = session.will->qos;
        will.retained = session.will->retain ? 1 : 0;
        options.will = &will;
    }
    options.username = session.username.constData();
    options.password = session.password.constData();
    options.automaticReconnect = 0;
    options.onSuccess = &Relay::connected;
    options.onFailure = &Relay::connectFailed;
    options.context = &m_session->relay;

    const auto done = std::make_shared<Completion>(this);
    const int rc = MQTTAsync_connect(m_handle, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        m_connectUnderWay = false;
        throw MqttError::fromCode(rc);
    }
    m_connecting = done;
    co_await *done;
}

QCoro::Task<> MqttClient::subscribe(const QList<Subscription> &subscriptions)
{
    if (m_shutDown) {
        throw MqttError("the client has been shut down");
    }
    if (m_handle == nullptr) {
        throw MqttError("the client is not connected");
    }
    std::vector<QByteArray> filters;
    std::vector<char *> filterPointers;
    std::vector<int> qos;
    filters.reserve(subscriptions.size());
    for (const Subscription &subscription : subscriptions) {
        filters.push_back(subscription.topicFilter.toUtf8());
        filterPointers.push_back(filters.back().data());
        qos.push_back(subscription.qos);
    }
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &Relay::requestSucceeded;
    options.onFailure = &Relay::requestFailed;
    options.context = &m_session->relay;
    const int rc = MQTTAsync_subscribeMany(m_handle, int(filterPointers.size()), filterPointers.data(), qos.data(), &options);
    co_await awaitRequest(rc, options.token);
}

QCoro::Task<> MqttClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (m_closing && !m_shutDown) {
        throw MqttError("the connection is closing");
    }
    co_await send(topic, payload, qos, retain);
}

void MqttClient::beginClosing()
{
    m_closing = true;
}

QCoro::Task<> MqttClient::publishLastWord(const QString &topic, const QByteArray &payload)
{
    co_await send(topic, payload, 1, false);
}

QCoro::Task<> MqttClient::send(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (m_shutDown) {
        throw MqttError("the client has been shut down");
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
    options.onSuccess = &Relay::requestSucceeded;
    options.onFailure = &Relay::requestFailed;
    options.context = &m_session->relay;
    const int rc = MQTTAsync_sendMessage(m_handle, topic.toUtf8().constData(), &message, &options);
    co_await awaitRequest(rc, options.token);
}

QCoro::Task<> MqttClient::awaitRequest(int result, int token)
{
    if (result != MQTTASYNC_SUCCESS) {
        throw MqttError::fromCode(result);
    }
    auto done = std::make_shared<Completion>(this);
    m_requests[token] = done;
    co_await *done;
}

QCoro::Task<> MqttClient::disconnect()
{
    if (m_shutDown) {
        throw MqttError("the client has been shut down");
    }
    if (m_disconnecting) {
        throw MqttError("a disconnect is already under way");
    }
    if (m_handle == nullptr) {
        throw MqttError("the client is not connected");
    }
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 0;
    options.onSuccess = &Relay::disconnected;
    options.onFailure = &Relay::disconnectFailed;
    options.context = &m_session->relay;
    const auto done = std::make_shared<Completion>(this);
    const int rc = MQTTAsync_disconnect(m_handle, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        throw MqttError::fromCode(rc);
    }
    m_disconnecting = done;
    co_await *done;
}

void MqttClient::shutdownAfterSaying(const QString &topic, const QByteArray &payload, std::chrono::milliseconds bound)
{
    handOver([topic = topic.toUtf8(), payload, bound](void *handle) {
        if (!MQTTAsync_isConnected(handle)) {
            return;
        }
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = const_cast<char *>(payload.constData());
        message.payloadlen = int(payload.size());
        message.qos = 1;
        message.retained = 0;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        if (MQTTAsync_sendMessage(handle, topic.constData(), &message, &options) == MQTTASYNC_SUCCESS) {
            MQTTAsync_waitForCompletion(handle, options.token, static_cast<unsigned long>(bound.count()));
        }
    });
}

void MqttClient::shutdown()
{
    handOver(nullptr);
}

void MqttClient::handOver(std::function<void(void *handle)> lastSteps)
{
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_handle = nullptr;
    m_session->relay.detach();
    // After the creation, which was handed over first.
    PahoThread::instance().run([session = std::move(m_session), lastSteps = std::move(lastSteps)] {
        if (session->handle == nullptr) {
            return;
        }
        if (lastSteps) {
            lastSteps(session->handle);
        }
        MQTTAsync_destroy(&session->handle);
    });
    failPending(MqttError("the client has been shut down"));
    for (const auto &weakStream : std::exchange(m_streams, {})) {
        if (const auto stream = weakStream.lock()) {
            stream->close();
        }
    }
}

std::shared_ptr<MqttMessageStream> MqttClient::messages()
{
    auto stream = std::make_shared<MqttMessageStream>(this, streamCapacity);
    if (m_shutDown) {
        stream->close();
    } else {
        std::erase_if(m_streams, [](const auto &weak) { return weak.expired(); });
        m_streams.push_back(stream);
    }
    return stream;
}

void MqttClient::finishRequest(int token, std::exception_ptr error)
{
    const auto found = m_requests.find(token);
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
    if (auto done = std::exchange(m_creation, {})) {
        done->finish(pointer);
    }
    if (auto done = std::exchange(m_connecting, {})) {
        done->finish(pointer);
    }
    if (auto done = std::exchange(m_disconnecting, {})) {
        done->finish(pointer);
    }
    for (auto &[token, done] : std::exchange(m_requests, {})) {
        done->finish(pointer);
    }
}

void MqttClient::takeMessages()
{
    // A hand-over queued before the shut-down finds no session.
    if (m_shutDown) {
        return;
    }
    MqttInbox::Contents contents = m_session->relay.inbox().take();
    for (MqttMessageStream::Element &element : contents.elements) {
        const QString topic = std::holds_alternative<MqttMessage>(element) ? std::get<MqttMessage>(element).topic : QString();
        deliver(std::move(element), topic);
    }
    for (const auto &[topic, count] : contents.dropped) {
        m_dropped[topic] += count;
        m_drops.happened();
    }
}

void MqttClient::deliver(MqttMessageStream::Element element, const QString &topic)
{
    bool dropped = false;
    for (const auto &weakStream : m_streams) {
        if (const auto stream = weakStream.lock()) {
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
    for (const auto &[topic, count] : std::exchange(m_dropped, {})) {
        Q_EMIT messagesDropped(topic, count);
    }
}

} // namespace Platform
