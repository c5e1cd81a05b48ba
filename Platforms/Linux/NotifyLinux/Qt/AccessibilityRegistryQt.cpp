#include "Platforms/Linux/NotifyLinux/Qt/AccessibilityRegistryQt.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QList>
#include <QTimer>

#include <memory>

#include "Platforms/Linux/NotifyLinux/AccessibilityRegistryWatch.h"

namespace {

// An accessible object as AT-SPI names it across the bus: its owner's name and its path.
struct AccessibleReference {
  QString service;
  QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& out, const AccessibleReference& reference) {
  out.beginStructure();
  out << reference.service << reference.path;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, AccessibleReference& reference) {
  in.beginStructure();
  in >> reference.service >> reference.path;
  in.endStructure();
  return in;
}

}  // namespace

Q_DECLARE_METATYPE(AccessibleReference)

namespace quorvan::platform {
namespace {

// The name Qt's bridge gives its connection to the accessibility bus.
const QString bridgeConnection = QStringLiteral("a11y");
const QString registryName = QStringLiteral("org.a11y.atspi.Registry");
// The root of the registry's tree (the desktop), and of every app's own tree.
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Where Qt's bridge serves its cache of the app's objects, from when it is switched on.
const QString cachePath = QStringLiteral("/org/a11y/atspi/cache");
// A registry that takes longer than this to answer is asked again at the next look.
constexpr int answerMs = 10'000;

std::string said(const QDBusError& error) {
  return (error.name() + QStringLiteral(": ") + error.message()).toStdString();
}

class QtAccessibilityRegistryBus final : public AccessibilityRegistryBus {
 public:
  // The app's name there only once Qt serves the app's objects on the connection (its
  // bridge registers its cache object as it switches on): Qt can join the bus without
  // switching its bridge on (AT_SPI_BUS_ADDRESS set by hand, with Qt 6.4), and an app
  // taken in then would be an empty one among the registry's, which screen readers list.
  std::string ownName() override {
    const QDBusConnection bus(bridgeConnection);
    if (!bus.isConnected() || bus.objectRegisteredAt(cachePath) == nullptr) return {};
    return bus.baseService().toStdString();
  }

  void watchRegistryOwner(std::function<void(const std::string& owner)> changed) override {
    auto* watcher = new QDBusServiceWatcher(registryName, QDBusConnection(bridgeConnection),
                                            QDBusServiceWatcher::WatchForOwnerChange, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, QCoreApplication::instance(),
                     [changed = std::move(changed)](const QString&, const QString&, const QString& owner) {
                       changed(owner.toStdString());
                     });
  }

  void askApps(std::function<void(AccessibilityRegistryApps)> answer) override {
    auto message = QDBusMessage::createMethodCall(registryName, rootPath, QStringLiteral("org.a11y.atspi.Accessible"),
                                                  QStringLiteral("GetChildren"));
    whenAnswered(message, [answer = std::move(answer)](const QDBusMessage& reply) {
      AccessibilityRegistryApps apps;
      if (reply.type() == QDBusMessage::ErrorMessage) {
        apps.error = said(QDBusError(reply));
      } else if (reply.signature() != QStringLiteral("a(so)")) {
        apps.error = "an answer of signature " + reply.signature().toStdString() + ", not a list of apps";
      } else {
        for (const auto& app : qdbus_cast<QList<AccessibleReference>>(reply.arguments().at(0))) {
          apps.names.push_back(app.service.toStdString());
        }
      }
      answer(std::move(apps));
    });
  }

  void embed(std::function<void(const std::string& error)> done) override {
    const QDBusConnection bus(bridgeConnection);
    auto message = QDBusMessage::createMethodCall(registryName, rootPath, QStringLiteral("org.a11y.atspi.Socket"),
                                                  QStringLiteral("Embed"));
    message << QVariant::fromValue(AccessibleReference{bus.baseService(), QDBusObjectPath(rootPath)});
    whenAnswered(message, [done = std::move(done)](const QDBusMessage& reply) {
      done(reply.type() == QDBusMessage::ErrorMessage ? said(QDBusError(reply)) : std::string());
    });
  }

  void later(std::chrono::milliseconds after, std::function<void()> then) override {
    QTimer::singleShot(after, QCoreApplication::instance(), std::move(then));
  }

 private:
  static void whenAnswered(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bridgeConnection).asyncCall(message, answerMs),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, QCoreApplication::instance(),
                     [watcher, then = std::move(then)] {
                       then(watcher->reply());
                       watcher->deleteLater();
                     });
  }
};

}  // namespace

void watchAccessibilityRegistry(const std::function<void(const std::string&)>& say) {
  qDBusRegisterMetaType<AccessibleReference>();
  qDBusRegisterMetaType<QList<AccessibleReference>>();
  // For the process's life: its looks are timers and calls of the application's.
  static QtAccessibilityRegistryBus bus;
  static std::unique_ptr<AccessibilityRegistryWatch> watch;
  if (watch) return;
  watch = std::make_unique<AccessibilityRegistryWatch>(bus, say);
  watch->start();
}

}  // namespace quorvan::platform
