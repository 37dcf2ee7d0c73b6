/*
 * Builds the font sheet from its nib, fills its menus from the desktop's font database and reports
 * an accepted choice through the callback. A font travels as its position in the full family list,
 * counted from 1, so the menu, the callback and font_family_name must all number the same list.
 * The sheet outlives the function that shows it: its own command handler holds it until OK or
 * Cancel lets it go.
 */
#include "ui/SetFontSheet.h"

#include "core/ErrorHandling.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/IBNib.h"
#include "ui/TextFilters.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>

#include <memory>

namespace {

constexpr SInt32 kFontMenu = 1, kSizeMenu = 2, kTabField = 3, kDefaultBox = 5;

Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(FOUR_CHAR_CODE("Quol"), number));
}

QComboBox* MenuOf(const Utilities::WindowRef& window, SInt32 number) {
  // The cast gives null both for a missing widget and for one that is not a combo box, and either
  // one throws.
  auto* menu = qobject_cast<QComboBox*>(QuoltWidgetOfControl(ControlOf(window, number).Get()));
  if (menu == nullptr) ThrowWithReport(OSError(errUnknownControl));
  return menu;
}

}  // namespace

std::vector<std::string> font_menu_families() {
  std::vector<std::string> families;
  for (const QString& family : QFontDatabase::families()) families.push_back(family.toStdString());
  return families;
}

std::string font_family_name(FMFontFamily family) {
  const QStringList families = QFontDatabase::families();
  // With three families, 3 gives the last one, while 0 and 4 give an empty name.
  if (family < 1 || family > families.size()) return std::string();
  return families.at(family - 1).toStdString();
}

Utilities::WindowRef ShowSetFontAndTabsSheet(const Utilities::WindowRef& parent, FMFontFamily font, SInt16 size,
                                             std::optional<SInt32> tab_width, SetFontCallback callback) {
  auto sheet = std::make_shared<Utilities::Window>(
      IBNib("SetFontTabs").CreateWindow(tab_width ? "Set Font and Tabs Sheet" : "Set Font Sheet"));
  const Utilities::WindowRef window(sheet->Get());

  // The fonts, each item carrying its family's number; the first stays
  // chosen when the given font is not among them.
  QComboBox* fonts = MenuOf(window, kFontMenu);
  fonts->clear();
  const QStringList families = QFontDatabase::families();
  for (qsizetype index = 0; index < families.size() && index < 0x7FFF; ++index) {
    // Private families are left out but still use up a number: if the second of three is private,
    // the menu carries 1 and 3. The loop's bound keeps the highest number at 32767.
    if (QFontDatabase::isPrivateFamily(families.at(index))) continue;
    fonts->addItem(families.at(index), QVariant(int(index + 1)));
  }
  fonts->setCurrentIndex(0);
  if (int chosen = fonts->findData(QVariant(int(font))); font != 0 && chosen >= 0) fonts->setCurrentIndex(chosen);

  QComboBox* sizes = MenuOf(window, kSizeMenu);
  sizes->setCurrentIndex(0);
  // Sizes are matched by their shown text, so 12 looks for an item reading exactly "12".
  if (int chosen = sizes->findText(QString::number(size), Qt::MatchExactly); chosen >= 0)
    sizes->setCurrentIndex(chosen);

  if (tab_width) {
    Utilities::ControlRef field = ControlOf(window, kTabField);
    field.SetText(std::to_string(*tab_width));
    field.InstallTextFilterProcs();
    field.SetTextFilter(Utilities::IntegerTextFilter(0, 100));
  }

  const bool has_tabs = tab_width.has_value();
  // The handler shares this holder, which keeps the sheet alive after the function returns.
  // Emptying it in the handler breaks the cycle of sheet, handler and holder.
  auto holder = std::make_shared<std::shared_ptr<Utilities::Window>>(sheet);
  sheet->InstallCommandHandler([window, holder, has_tabs, callback](const HICommandExtended& command) {
    if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
    window.Hide();
    // The sheet goes once its handlers have returned.
    std::shared_ptr<Utilities::Window> kept = std::move(*holder);
    // The queued call holds a reference until the event loop runs again. Dropping the last one
    // here would destroy the handler while it is executing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [kept]() mutable { kept.reset(); }, Qt::QueuedConnection);
    if (command.commandID == kHICommandCancel) return true;
    QComboBox* fonts = MenuOf(window, kFontMenu);
    // The sheet is already hidden and its release queued, so a throw from here on leaves no sheet
    // behind and the callback uncalled.
    if (fonts->currentIndex() < 0) ThrowWithReport(OSError(kATSUInvalidFontErr));
    const FMFontFamily chosen = FMFontFamily(fonts->currentData().toInt());
    bool number = false;
    const int size = MenuOf(window, kSizeMenu)->currentText().toInt(&number);
    // The upper bound is the largest value that the SInt16 passed to the callback can hold.
    if (!number || size < 1 || size > 0x7FFF) ThrowWithReport(OSError(paramErr));
    SInt32 tabs = 0;
    if (has_tabs) {
      const std::string text = ControlOf(window, kTabField).GetText();
      // An empty field leaves tabs at 0, the value also reported by a sheet without the field.
      if (!text.empty()) tabs = SInt32(std::stol(text));
    }
    const bool make_default = ControlOf(window, kDefaultBox).GetValue() != 0;
    if (callback) callback(chosen, SInt16(size), tabs, make_default);
    return true;
  });
  sheet->Show(parent);
  return window;
}
