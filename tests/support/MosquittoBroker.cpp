/*
 * Runs a real mosquitto broker and mosquitto client processes for tests. The constructor picks a
 * free loopback port and writes mosquitto.conf into a temporary directory, adding a password file
 * when credentials are given. It then starts the broker. start(), stop() and kill() reuse that one
 * port, and while the broker is down reservePort() keeps the port bound. The broker's log file in
 * that directory is what the helpers watch: MqttSubscriber waits for lines naming its client id to
 * learn of SUBSCRIBE and PUBACK.
 */
#include "MosquittoBroker.h"

#include <csignal>
#include <sys/types.h>

#include "DBusSandbox.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace TestSupport {

namespace {

// Listening on port 0 lets the system choose an unused port. The probe closes on return, so the
// broker can bind that port.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no free loopback port");
    }
    return probe.serverPort();
}

// True when a connection completes within 200 ms. abort() drops the connection at once rather than
// closing it gracefully.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

MosquittoBroker::MosquittoBroker(std::optional<Credentials> credentials)
    : MosquittoBroker(Options{std::move(credentials)})
{
}

MosquittoBroker::MosquittoBroker(const Options &options)
    : m_credentials(options.credentials)
{
    if (!m_dir.isValid()) {
        throw std::runtime_error("no temporary directory for mosquitto");
    }
    m_port = freeLoopbackPort();
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write mosquitto.conf");
    }
    QByteArray text = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n"
                      "log_dest file " + m_dir.filePath(QStringLiteral("mosquitto.log")).toUtf8() + "\n"
                      "log_type all\n"
                      "connection_messages true\n"
                      // When the tests run as root, keep root rather than drop to a user that
                      // cannot read this directory.
                      "user root\n";
    // mosquitto expects the persistence location to end in a slash. Saving to the temporary
    // directory is what lets kept sessions outlive a stop() and start().
    text += options.keepSessions ? "persistence true\npersistence_location " + m_dir.path().toUtf8() + "/\n" : QByteArray("persistence false\n");
    if (options.sysTopics) {
        text += "sys_interval 1\n";
    }
    if (const auto &credentials = options.credentials) {
        const QString passwordFile = m_dir.filePath(QStringLiteral("passwords"));
        QProcess passwd;
        // -c creates the password file anew and -b takes the password from the command line, so
        // the file holds just this one user.
        passwd.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-c"), QStringLiteral("-b"), passwordFile, credentials->username, credentials->password});
        if (!passwd.waitForFinished(30000) || passwd.exitCode() != 0) {
            throw std::runtime_error("mosquitto_passwd failed");
        }
        text += "allow_anonymous false\npassword_file " + passwordFile.toUtf8() + "\n";
    } else {
        text += "allow_anonymous true\n";
    }
    config.write(text);
    config.close();
    start();
}

MosquittoBroker::~MosquittoBroker()
{
    if (isRunning()) {
        kill();
    }
}

void MosquittoBroker::start()
{
    // The reservation is dropped first, because while it holds the port the broker could not
    // listen there.
    m_reservation.reset();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Debian installs the broker in /usr/sbin, which is not on every user's PATH.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    m_process->start(program.isEmpty() ? QStringLiteral("mosquitto") : program, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    // Both conditions are needed: a process that is running but not yet listening does not pass,
    // nor does one that has already exited. The thrown message carries the broker's log.
    if (!waitUntil([&] { return m_process->state() == QProcess::Running && accepts(m_port); })) {
        throw std::runtime_error("mosquitto did not start: " + log().toStdString());
    }
}

void MosquittoBroker::stop()
{
    m_process->terminate();
    m_process->waitForFinished(30000);
    // The port is reserved only after the process has finished, when the broker no longer holds
    // it.
    reservePort();
}

void MosquittoBroker::reservePort()
{
    m_reservation = std::make_unique<QTcpSocket>();
    // Not shared: a server of another program cannot bind the port while this holds it. The
    // connections the broker closed itself keep the port in TIME_WAIT, which leaves it to luck.
    if (!m_reservation->bind(QHostAddress::LocalHost, m_port, QAbstractSocket::DontShareAddress)) {
        // When the bind fails, for instance with a broker connection still in TIME_WAIT, the port
        // is left unreserved.
        m_reservation.reset();
    }
}

// The process id is signalled directly, since QProcess itself offers only terminate and kill.
void MosquittoBroker::freeze()
{
    ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void MosquittoBroker::thaw()
{
    ::kill(pid_t(m_process->processId()), SIGCONT);
}

void MosquittoBroker::kill()
{
    m_process->kill();
    m_process->waitForFinished(30000);
    reservePort();
}

bool MosquittoBroker::isRunning() const
{
    // Starting counts as running too, as does anything but NotRunning.
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString MosquittoBroker::log()
{
    // mosquitto flushes its log file at every entry; stdout it would buffer.
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int MosquittoBroker::countInLog(const QString &text)
{
    // Counts every occurrence in the whole log, including those from before restarts.
    return int(log().count(text));
}

void MosquittoBroker::publish(const QString &topic, const QByteArray &payload, int qos, Retain retain)
{
    QProcess pub;
    // -s reads the payload from standard input, which must not be empty; -n sends an empty one.
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-t"), topic,
                          QStringLiteral("-q"), QString::number(qos), payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s")};
    if (retain == Retain::yes) {
        arguments += QStringLiteral("-r");
    }
    pub.start(QStringLiteral("mosquitto_pub"), arguments);
    pub.write(payload);
    pub.closeWriteChannel();
    // Waits up to 30 s. A timeout or a non-zero exit throws with what mosquitto_pub wrote to
    // standard error.
    if (!pub.waitForFinished(30000) || pub.exitCode() != 0) {
        throw std::runtime_error("mosquitto_pub failed: " + pub.readAllStandardError().toStdString());
    }
}

bool MosquittoBroker::flood(const QString &topic, const QByteArray &payload, int count, std::chrono::milliseconds duration)
{
    QProcess publisher;
    publisher.start(QStringLiteral("mosquitto_pub"),
                    {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-t"), topic, QStringLiteral("-l")});
    if (!publisher.waitForStarted()) {
        return false;
    }
    // Example: count 1000 over 2000 ms gives 10 lines per write and one write every 20 ms, 100
    // writes in all.
    constexpr int steps = 100;
    QByteArray lines;
    for (int k = 0; k < count / steps; ++k) {
        lines += payload + '\n';
    }
    for (int step = 0; step < steps; ++step) {
        publisher.write(lines);
        // The condition never holds, so this simply waits out the step's share of the duration.
        waitUntil([] { return false; }, int((duration / steps).count()));
    }
    publisher.closeWriteChannel();
    // Closing standard input lets mosquitto_pub exit after its last line. Success needs both the
    // exit and an exit code of zero.
    return waitUntil([&] { return publisher.state() == QProcess::NotRunning; }) && publisher.exitCode() == 0;
}

MqttSubscriber::MqttSubscriber(MosquittoBroker &broker, const QString &topicFilter, Session session)
    : m_broker(broker)
    , m_id(QStringLiteral("test-subscriber-") + QUuid::createUuid().toString(QUuid::Id128))
{
    // Topic, QoS, retain flag and the payload in hex, one message a line.
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(broker.port()), QStringLiteral("-i"), m_id,
                          QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), topicFilter, QStringLiteral("-F"), QStringLiteral("%t\t%q\t%r\t%x")};
    if (session == Session::kept) {
        // -c asks for a session that is not clean, kept by the broker under this client id.
        arguments += QStringLiteral("-c");
    }
    if (const auto &credentials = broker.credentials()) {
        arguments << QStringLiteral("-u") << credentials->username << QStringLiteral("-P") << credentials->password;
    }
    m_process.start(QStringLiteral("mosquitto_sub"), arguments);
    // This works because the broker's config sets log_type all and connection_messages, which put
    // SUBSCRIBE lines with the client id in the log.
    if (!waitUntil([&] { return broker.log().contains(QStringLiteral("Received SUBSCRIBE from ") + m_id); })) {
        throw std::runtime_error("mosquitto_sub did not subscribe");
    }
}

MqttSubscriber::~MqttSubscriber()
{
    m_process.kill();
    m_process.waitForFinished();
}

QList<MqttSubscriber::Message> MqttSubscriber::messages()
{
    // Output can end in the middle of a line. The unfinished part stays in m_pending until a later
    // call completes it. A line that does not split into four tab-separated fields is dropped.
    // Example: "a/b\t1\t0\t6869" becomes topic a/b, QoS 1, not retained, payload "hi".
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> fields = m_pending.left(end).split('\t');
        m_pending.remove(0, end + 1);
        if (fields.size() == 4) {
            m_messages.append({QString::fromUtf8(fields[0]), fields[1].toInt(), fields[2] == "1", QByteArray::fromHex(fields[3])});
        }
    }
    // Returns every message recorded so far, not only the new ones.
    return m_messages;
}

QList<MqttSubscriber::Message> MqttSubscriber::messagesOn(const QString &topic)
{
    QList<Message> result;
    for (const Message &message : messages()) {
        if (message.topic == topic) {
            result.append(message);
        }
    }
    return result;
}

bool MqttSubscriber::waitForMessages(const QString &topic, int count)
{
    return waitUntil([&] { return messagesOn(topic).size() >= count; });
}

bool MqttSubscriber::waitUntilAcknowledged()
{
    return waitUntil([&] {
        const auto received = messages();
        // Compares counts, not ids. With 3 messages above QoS 0 received, the log needs at least 3
        // "Received PUBACK from" lines for this id, counted over the whole log.
        const auto acknowledged = std::count_if(received.cbegin(), received.cend(), [](const Message &message) { return message.qos > 0; });
        return m_broker.countInLog(QStringLiteral("Received PUBACK from ") + m_id) >= acknowledged;
    });
}

} // namespace TestSupport
