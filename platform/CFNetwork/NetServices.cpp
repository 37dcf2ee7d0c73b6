/*
 * Finds and resolves network services and queries DNS records, through avahi-daemon on the system
 * bus for services and local names and through the system resolver for other names. Each request
 * makes an object in the daemon and registers a handler under that object's path; one shared
 * receiver passes the daemon's signals to the handler by path. Answers therefore arrive from the
 * event loop, which must be running. A request ends by removing its handler and freeing the
 * daemon's object, and timers check a shared flag or a weak pointer before they touch a request
 * that may be gone.
 */
#include "platform/CFNetwork/NetServices.h"

#include "platform/CFNetwork/DNSNames.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <deque>
#include <map>

namespace {

const QString kAvahi = QStringLiteral("org.freedesktop.Avahi");
const QString kServer = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kServiceBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString kServiceResolver = QStringLiteral("org.freedesktop.Avahi.ServiceResolver");
const QString kRecordBrowser = QStringLiteral("org.freedesktop.Avahi.RecordBrowser");
constexpr int kUnspecified = -1;  // any interface, any protocol
// The daemon is local: a call that takes longer means it is stuck.
constexpr int kCallTimeout = 3000;
// How long a record query waits for avahi-daemon's answer.
constexpr int kQueryTimeout = 5000;

QDBusConnection Bus() { return QDBusConnection::systemBus(); }

// Avahi names types and domains without the final dot.
QString WithoutFinalDot(const std::string& text) {
  std::string trimmed = text;
  if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  return QString::fromStdString(trimmed);
}

std::string WithFinalDot(const QString& text) {
  std::string result = text.toStdString();
  if (result.empty() || result.back() != '.') result.push_back('.');
  return result;
}

// The signals of the daemon's objects, to whichever of ours owns the path.
// They are listened to for every path before an object is made, since the
// daemon may report as soon as the object exists.
class AvahiSignals : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QDBusMessage&)>;

  static AvahiSignals& Get() {
    static AvahiSignals* instance = new AvahiSignals;  // lives as long as the bus
    return *instance;
  }

  bool Connected() const { return listening_; }
  void Add(const QString& path, Handler handler) { handlers_[path] = std::move(handler); }
  void Remove(const QString& path) { handlers_.erase(path); }

 public slots:
  void Deliver(const QDBusMessage& message) {
    // A signal can still be under way when its object is freed, and other clients' objects have
    // paths too; without a handler it is dropped.
    auto found = handlers_.find(message.path());
    if (found == handlers_.end()) return;
    Handler handler = found->second;  // the handler may remove itself
    handler(message);
  }

 private:
  AvahiSignals() {
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) return;
    listening_ = true;
    const std::pair<QString, const char*> kinds[] = {
        {kServiceBrowser, "ItemNew"},      {kServiceBrowser, "ItemRemove"}, {kServiceBrowser, "AllForNow"},
        {kServiceBrowser, "Failure"},      {kServiceResolver, "Found"},     {kServiceResolver, "Failure"},
        {kRecordBrowser, "ItemNew"},       {kRecordBrowser, "AllForNow"},   {kRecordBrowser, "Failure"},
        {kRecordBrowser, "CacheExhausted"}};
    // The connect call stands before the && so that each signal is tried even after one has
    // failed; a single failure leaves listening_ false, and then no daemon object is made.
    for (const auto& [interface, member] : kinds)
      listening_ =
          bus.connect(kAvahi, QString(), interface, QString::fromLatin1(member), this, SLOT(Deliver(QDBusMessage))) &&
          listening_;
  }

  bool listening_ = false;
  std::map<QString, Handler> handlers_;
};

// Makes a daemon object; an empty path when there is no bus or daemon.
QString NewAvahiObject(const char* method, const QList<QVariant>& arguments) {
  // Without the signals an object could never report back, so none is made. This check also sets
  // up the listening before the daemon is asked.
  if (!AvahiSignals::Get().Connected()) return QString();
  QDBusMessage call = QDBusMessage::createMethodCall(kAvahi, QStringLiteral("/"), kServer, QString::fromLatin1(method));
  call.setArguments(arguments);
  // Where the daemon is not running the call fails instead of having the bus start it.
  call.setAutoStartService(false);
  // Blocks the caller, for three seconds at most. Signals sent meanwhile wait for the event loop,
  // so the caller can add its handler once it has the path.
  QDBusMessage reply = Bus().call(call, QDBus::Block, kCallTimeout);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return QString();
  return qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
}

void FreeAvahiObject(const QString& path, const QString& interface) {
  if (path.isEmpty()) return;
  // The handler goes first, so nothing is delivered to the owner any more, whatever becomes of the
  // call to the daemon.
  AvahiSignals::Get().Remove(path);
  // At exit the bus is no longer served; the daemon frees what a client
  // left when its connection closes.
  if (QCoreApplication::instance() == nullptr) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kAvahi, path, interface, QStringLiteral("Free"));
  // No reply is waited for, since destructors come through here.
  Bus().call(call, QDBus::NoBlock);
}

}  // namespace

// ---- Browsing --------------------------------------------------------------------------------------------------

class CFNetServiceBrowser::Impl {
 public:
  explicit Impl(Callback callback) : callback_(std::move(callback)) {}
  ~Impl() {
    *alive_ = false;
    FreeAvahiObject(path_, kServiceBrowser);
  }

  bool Start(const std::string& domain, const std::string& type) {
    path_ = NewAvahiObject("ServiceBrowserNew", {QVariant(kUnspecified), QVariant(kUnspecified), WithoutFinalDot(type),
                                                 WithoutFinalDot(domain), QVariant(0u)});
    // An empty path covers a missing bus, a missing daemon and a refused request alike; no
    // callback follows then.
    if (path_.isEmpty()) return false;
    AvahiSignals::Get().Add(path_, [this](const QDBusMessage& message) { Receive(message); });
    return true;
  }

 private:
  // One service that came or went, kept until the burst is passed on. Type and domain carry the
  // final dot again, which the daemon leaves out.
  struct Report {
    std::string name, type, domain;
    UInt32 flags;
  };

  void Receive(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // The first two arguments are the interface and the protocol, which are not passed on; name,
    // type and domain follow. A service seen on two interfaces is thus reported twice.
    if ((message.member() == QLatin1String("ItemNew") || message.member() == QLatin1String("ItemRemove")) &&
        args.size() >= 5) {
      UInt32 flags = message.member() == QLatin1String("ItemRemove") ? UInt32(kCFNetServiceFlagRemove) : 0u;
      pending_.push_back({args[2].toString().toStdString(), WithFinalDot(args[3].toString()),
                          WithFinalDot(args[4].toString()), flags});
      // Reports of one turn of the loop are one burst.
      if (!flush_scheduled_) {
        flush_scheduled_ = true;
        // The timer may fire after this object is gone. It holds its own share of the flag and
        // reads that before it uses this.
        QTimer::singleShot(0, [this, alive = alive_] {
          if (*alive) Flush();
        });
      }
    } else if (message.member() == QLatin1String("AllForNow")) {
      // The daemon has told all it knows for now, so the burst need not wait for the timer. A
      // timer still pending then finds an empty queue and does nothing.
      Flush();
    }
  }

  void Flush() {
    flush_scheduled_ = false;
    std::shared_ptr<bool> alive = alive_;
    while (!pending_.empty() && *alive) {
      Report report = std::move(pending_.front());
      pending_.pop_front();
      // The report has left the queue already, so the flag tells whether others follow it: of
      // three reports the first two carry it and the third does not.
      UInt32 flags = report.flags | (pending_.empty() ? 0u : UInt32(kCFNetServiceFlagMoreComing));
      callback_(report.name, report.type, report.domain, flags);
    }
  }

  Callback callback_;
  QString path_;
  std::deque<Report> pending_;
  bool flush_scheduled_ = false;
  // Shared with the pending timers and set to false by the destructor; it outlives this object for
  // as long as one of them holds it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

CFNetServiceBrowser::CFNetServiceBrowser(Callback callback) : impl_(std::make_unique<Impl>(std::move(callback))) {}
CFNetServiceBrowser::~CFNetServiceBrowser() = default;

bool CFNetServiceBrowser::SearchForServices(const std::string& domain, const std::string& type) {
  return impl_->Start(domain, type);
}

// ---- Resolving -------------------------------------------------------------------------------------------------

class CFNetServiceResolve::Impl {
 public:
  ~Impl() { Stop(); }

  bool Start(const CFNetServiceResolve& service, Callback callback) {
    path_ = NewAvahiObject("ServiceResolverNew",
                           {QVariant(kUnspecified), QVariant(kUnspecified), QString::fromStdString(service.GetName()),
                            WithoutFinalDot(service.GetType()), WithoutFinalDot(service.GetDomain()),
                            QVariant(kUnspecified), QVariant(0u)});
    if (path_.isEmpty()) return false;
    callback_ = std::move(callback);
    AvahiSignals::Get().Add(path_, [this](const QDBusMessage& message) {
      CFStreamError error;
      if (message.member() == QLatin1String("Failure")) {
        QString text = message.arguments().value(0).toString();
        error.domain = kCFStreamErrorDomainNetServices;
        // The first letter is left out so that both "Timeout" and "timeout" match.
        error.error = text.contains(QLatin1String("imeout")) ? kCFNetServicesErrorTimeout : kCFNetServicesErrorUnknown;
      } else if (message.member() != QLatin1String("Found")) {
        return;
      }
      // Taken out before Stop, which clears callback_. The callback runs last, from a local copy,
      // so it may destroy this object or start another resolve.
      Callback callback = std::move(callback_);
      Stop();
      if (callback) callback(error);
    });
    return true;
  }

  // Does no harm when nothing is running: an empty path is not freed. The callback is dropped
  // without being called.
  void Stop() {
    FreeAvahiObject(path_, kServiceResolver);
    path_.clear();
    callback_ = nullptr;
  }

 private:
  QString path_;
  Callback callback_;
};

CFNetServiceResolve::CFNetServiceResolve(std::string domain, std::string type, std::string name)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  if (domain_.empty()) domain_ = "local.";
}
CFNetServiceResolve::~CFNetServiceResolve() = default;

bool CFNetServiceResolve::Resolve(Callback callback) { return impl_->Start(*this, std::move(callback)); }
void CFNetServiceResolve::Cancel() { impl_->Stop(); }

// ---- The record query ------------------------------------------------------------------------------------------

class DNSQuery {
 public:
  using Done = std::function<void(int, const std::vector<UInt8>&)>;
  DNSQuery(Done done) : done_(std::move(done)) {}
  ~DNSQuery() {
    // Dropping the query cancels it: done_ is not called from here.
    FreeAvahiObject(path_, kRecordBrowser);
    *alive_ = false;
  }

  // Asks avahi-daemon; false when it cannot be asked.
  bool Start(const std::string& name, UInt16 dns_class, UInt16 type, size_t answer_size) {
    name_ = name;
    class_ = dns_class;
    type_ = type;
    size_ = answer_size;
    path_ = NewAvahiObject("RecordBrowserNew",
                           {QVariant(kUnspecified), QVariant(kUnspecified), QString::fromStdString(name),
                            QVariant::fromValue(ushort(dns_class)), QVariant::fromValue(ushort(type)), QVariant(0u)});
    if (path_.isEmpty()) return false;
    AvahiSignals::Get().Add(path_, [this](const QDBusMessage& message) { Receive(message); });
    // Bounds the wait when the daemon stays silent. If an answer came first, Finish runs again
    // here and finds nothing left to do.
    QTimer::singleShot(kQueryTimeout, [this, alive = alive_] {
      if (*alive) Finish(-1, {});
    });
    return true;
  }

  // Gives the result at most once, because done_ is emptied before it is called. The callback may
  // release the query, so no member is touched after it.
  void Finish(int result, const std::vector<UInt8>& answer) {
    FreeAvahiObject(path_, kRecordBrowser);
    path_.clear();
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(result, answer);
  }

 private:
  void Receive(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (message.member() == QLatin1String("ItemNew") && args.size() >= 6) {
      QByteArray data = args[5].toByteArray();
      // The bytes may still be wrapped as a D-Bus argument, which converts to an empty array; they
      // are unpacked from it here.
      if (data.isEmpty()) qvariant_cast<QDBusArgument>(args[5]) >> data;
      std::vector<UInt8> reply = MakeReply(data);
      // Empty means that no reply could be built, as the name was malformed or the reply too long
      // for the caller; it counts as a failure.
      if (reply.empty())
        Finish(-1, {});
      else
        Finish(int(reply.size()), reply);
    } else if (message.member() != QLatin1String("ItemRemove")) {
      // AllForNow, CacheExhausted or Failure before any record: none.
      Finish(-1, {});
    }
  }

  // The reply a DNS server would give: one question, one answer.
  std::vector<UInt8> MakeReply(const QByteArray& data) const {
    std::string wire;
    if (!DNSNames::AppendWireName(name_, wire)) return {};
    auto put16 = [](std::string& out, unsigned value) {
      out.push_back(char(value >> 8));
      out.push_back(char(value & 0xFF));
    };
    std::string message;
    put16(message, 0);       // id
    put16(message, 0x8400);  // a response, authoritative
    // The four counts of the header: one question, one answer, no authority and no additional
    // records.
    put16(message, 1);
    put16(message, 1);
    put16(message, 0);
    put16(message, 0);
    message += wire;
    put16(message, type_);
    put16(message, class_);
    // A compression pointer: the top two bits mark it, and the rest is 12, the length of the
    // header, right after which the question's name stands.
    put16(message, 0xC00C);  // the question's name
    put16(message, type_);
    put16(message, class_);
    put16(message, 0);
    put16(message, 120);  // time to live
    if (data.size() > 0xFFFF) return {};
    put16(message, unsigned(data.size()));
    message.append(data.constData(), size_t(data.size()));
    // A reply too long for the caller is refused, not cut. An address record for "a.local." takes
    // 12 bytes of header, 9 of name, 4 to end the question, 12 before the data and 4 of data: 41.
    if (message.size() > size_) return {};
    return std::vector<UInt8>(message.begin(), message.end());
  }

  Done done_;
  QString path_;
  std::string name_;
  UInt16 class_ = 0;
  UInt16 type_ = 0;
  size_t size_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace {

// Tells which names go to avahi-daemon: "local" and names under it, in any case and with or
// without the final dot. "Server.LOCAL." is one, "notlocal" is not.
bool IsLocalName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower == "local" || (lower.size() > 6 && lower.compare(lower.size() - 6, 6, ".local") == 0);
}

}  // namespace

std::shared_ptr<DNSQuery> res_query_async(const std::string& name, UInt16 dns_class, UInt16 type, size_t answer_size,
                                          std::function<void(int, const std::vector<UInt8>&)> done) {
  auto query = std::make_shared<DNSQuery>(std::move(done));
  if (IsLocalName(name)) {
    if (!query->Start(name, dns_class, type, answer_size)) {
      // A failed start is reported from the event loop too, so the caller holds the query before
      // done runs. The weak pointer lets a query dropped meanwhile end silently.
      std::weak_ptr<DNSQuery> weak = query;
      QTimer::singleShot(0, [weak] {
        if (auto live = weak.lock()) live->Finish(-1, {});
      });
    }
    return query;
  }
  std::vector<UInt8> answer(answer_size);
  // Blocks the calling thread until the system resolver answers or gives up; only the delivery of
  // the result is put off to the event loop.
  int result = res_query(name.c_str(), dns_class, type, answer.data(), int(answer.size()));
  if (result >= 0) answer.resize(std::min(size_t(result), answer_size));
  std::weak_ptr<DNSQuery> weak = query;
  QTimer::singleShot(0, [weak, result, answer] {
    if (auto live = weak.lock()) live->Finish(result < 0 ? -1 : result, answer);
  });
  // The caller must keep this pointer until done has run, as the query ends with its last owner.
  return query;
}

#include "NetServices.moc"
