#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QUiLoader>
#include <QWidget>

#include <cstdio>

struct OpaqueIBNibRef {
  QString folder;
};

namespace {

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

// Names come from the program, but a name must still stay inside the bundle.
bool IsPlainName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..");
}

}  // namespace

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef) {
  if (inNibName == nullptr || outNibRef == nullptr) return paramErr;
  QString name = QStringFrom(inNibName);
  if (!IsPlainName(name)) return kIBCarbonRuntimeCantFindNibFile;
  QString folder = QString::fromUtf8(QuoltBundleGetPath(CFBundleGetMainBundle())) + QStringLiteral("/English.lproj/") +
                   name + QStringLiteral(".nib");
  if (!QDir(folder).exists()) return kIBCarbonRuntimeCantFindNibFile;
  *outNibRef = new OpaqueIBNibRef{folder};
  return noErr;
}

void DisposeNibReference(IBNibRef inNibRef) { delete inNibRef; }

OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow) {
  if (inNibRef == nullptr || inName == nullptr || outWindow == nullptr) return paramErr;
  QString name = QStringFrom(inName);
  if (!IsPlainName(name)) return kIBCarbonRuntimeCantFindObject;
  QFile file(inNibRef->folder + QLatin1Char('/') + name + QStringLiteral(".ui"));
  if (!file.open(QIODevice::ReadOnly)) return kIBCarbonRuntimeCantFindObject;
  hitoolbox::EnsureApplication();
  QUiLoader loader;
  QWidget* widget = loader.load(&file, nullptr);
  if (widget == nullptr) {
    std::fprintf(stderr, "Quolt: the window \"%s\" could not be loaded: %s\n", name.toUtf8().constData(),
                 loader.errorString().toUtf8().constData());
    return kIBCarbonRuntimeCantFindObject;
  }
  if (!widget->isWindow()) widget->setWindowFlags(Qt::Window);
  QVariant declared = widget->property("windowClass");
  WindowClass windowClass = declared.isValid()               ? WindowClass(declared.toUInt())
                            : qobject_cast<QDialog*>(widget) ? WindowClass(kMovableModalWindowClass)
                                                             : WindowClass(kDocumentWindowClass);
  if (windowClass == kSheetWindowClass || windowClass == kSheetAlertWindowClass) widget->setWindowFlags(Qt::Dialog);
  *outWindow = hitoolbox::WindowOf(widget, windowClass);
  return noErr;
}
