/*
 * Widens each column of a tree list to its widest measured text, with the header texts when asked,
 * then every row's texts. Widths only grow.
 */
#include "FitListColumns.h"

#include <QFontMetrics>
#include <QTreeWidget>

namespace kvinstall {

namespace {

// A longer text is measured by its first 255 characters only.
constexpr int MaxMeasuredChars = 255;

void Widen(QTreeWidget* list, int column, const QString& text)
{
    const QFontMetrics metrics(list->font());
    // One letter "M" beyond the text leaves room for the cell's own margins.
    const int width = metrics.horizontalAdvance(text.left(MaxMeasuredChars)) + metrics.horizontalAdvance(QLatin1Char('M'));
    if (list->columnWidth(column) < width)
        list->setColumnWidth(column, width);
}

} // namespace

void FitListColumns(QTreeWidget* list, bool includeHeaders)
{
    const int columns = list->columnCount();
    if (includeHeaders)
        for (int column = 0; column < columns; ++column)
            Widen(list, column, list->headerItem()->text(column));
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        for (int column = 0; column < columns; ++column)
            Widen(list, column, list->topLevelItem(row)->text(column));
}

} // namespace kvinstall
