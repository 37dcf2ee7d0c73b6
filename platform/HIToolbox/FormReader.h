// The reader of the program's window and menu files: Qt Designer's form
// format, in the part of it that the nibs use, made into widgets the way
// Designer's own loader makes them (properties through the meta-object in
// the file's order, actions parented to the widget that declares them,
// dynamic properties for the names the program keeps on its widgets).
#pragma once

#include <QString>

#include <memory>

class QIODevice;
class QWidget;

namespace hitoolbox {

// The top widget of the form, without a parent. Anything the reader does
// not know (an element, a class, a property, an enumeration key) or a
// damaged file fails the whole form: the result is null, nothing of the
// form is left, and *error says what and on which line.
std::unique_ptr<QWidget> ReadForm(QIODevice& file, QString* error);

}  // namespace hitoolbox
