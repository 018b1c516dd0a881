#pragma once
class QTreeWidget;

namespace kvinstall {

// Widens the columns of a report list so that every text fits (with the header texts when
// `includeHeaders`); never makes a column narrower.
void FitListColumns(QTreeWidget* list, bool includeHeaders);

} // namespace kvinstall
