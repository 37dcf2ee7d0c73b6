// A plain-text report of the file type registry for diagnosis: for each
// type its identifier, origin, description, supertypes, extensions and file
// types, and for each of its ten settings the value it holds with the
// source that supplied it, "inherited" when it holds none of its own, or
// "not loaded". The report shows the registry as it is: it loads no setting
// and follows no inheritance, so it changes as settings are asked for.
#pragma once

#include "files/types/FileTypes.h"

#include <ostream>

// The stream's own integer slot that keeps the report's indentation level
// (four blanks a level); a fresh stream is at level 0.
extern const int kTypeReportIndentSlot;

// The level on return is the level on entry. Every line ends with a newline
// and a flush.
std::ostream& WriteTypeReport(const AbstractType& type, std::ostream& stream);
// Every registered type in the registry's order, each report followed by a
// line holding only the current indentation.
std::ostream& WriteAllTypesReport(std::ostream& stream);
