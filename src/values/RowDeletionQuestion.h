#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace dravo {

// What a collection's rows are called when a question names them.
enum class RowNaming { field, member, index, entryId };

// The question asked before rows are deleted, naming them as the console
// reads them back (fields and members always in quotes); after seven
// names, "and N more". A very long name is cut short.
QString deleteRowsQuestion(RowNaming naming, const std::vector<QByteArray>& names);

} // namespace dravo
