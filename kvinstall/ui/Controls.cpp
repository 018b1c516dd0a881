/*
 * Builds Qt widgets for dialog templates, places them by converting dialog-unit rectangles to
 * pixels, and names each one with its decimal id so FindControl can look it up later. Text moves
 * between those controls and 8-bit fields through the code-page helpers, and a validator holds
 * edits to a byte limit in that code page. Small helpers read list selections, insert sorted
 * strings and draw the program's icon once.
 */
#include "ui/Controls.h"

#include "ui/AnsiText.h"
#include "ui/DialogUnits.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QValidator>

namespace kvinstall::ui {

namespace {

// Limits an edit by the bytes its text takes in the system's code page.
class AnsiTextValidator : public QValidator {
public:
    AnsiTextValidator(int maxBytes, std::function<bool(const std::string&)> accepts, QObject* parent)
        : QValidator(parent), maxBytes_(maxBytes), accepts_(std::move(accepts)) {}

    // The text is converted to code-page bytes first, so the limit counts bytes rather than
    // characters; returning Invalid makes the line edit refuse the keystroke or paste that caused
    // it.
    State validate(QString& input, int&) const override
    {
        const std::string ansi = ToAnsi(input);
        if (maxBytes_ > 0 && ansi.size() > static_cast<std::size_t>(maxBytes_))
            return Invalid;
        // An empty rule leaves only the byte limit in force.
        if (accepts_ && !accepts_(ansi))
            return Invalid;
        return Acceptable;
    }

private:
    int maxBytes_;
    std::function<bool(const std::string&)> accepts_;
};

} // namespace

// FindControl looks controls up by this name, so an id of 1000 must become exactly "1000".
QString IdName(int id)
{
    return QString::number(id);
}

QLabel* ControlBuilder::Static(int id, const QString& text, const QRect& dlu, StaticStyle style)
{
    auto* label = new QLabel(text, host_);
    // Labels made with StaticId stay unnamed, so no lookup by id can find them.
    if (id != StaticId)
        label->setObjectName(IdName(id));
    label->setGeometry(DluToPixels(dlu));
    label->setWordWrap(style.wordWrap);
    // Plain text keeps characters such as '<' from being read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((style.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    if (style.sunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A sunken label centres its text vertically, replacing the top alignment set above.
        label->setAlignment((style.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (style.notify)
        label->setMouseTracking(true);
    return label;
}

QLabel* ControlBuilder::Icon(int id, const QRect& dlu)
{
    auto* label = new QLabel(host_);
    if (id != StaticId)
        label->setObjectName(IdName(id));
    const QRect pixels = DluToPixels(dlu);
    // Only the rectangle's top-left corner is used; the icon is always 32 by 32 pixels, whatever
    // size the template gives.
    label->setGeometry(QRect(pixels.topLeft(), QSize(32, 32)));
    label->setPixmap(ProgramIcon().pixmap(32, 32));
    return label;
}

QLineEdit* ControlBuilder::Edit(int id, const QRect& dlu, EditStyle style)
{
    auto* edit = new QLineEdit(host_);
    edit->setObjectName(IdName(id));
    edit->setGeometry(DluToPixels(dlu));
    if (style.password)
        edit->setEchoMode(QLineEdit::Password);
    if (style.maxBytes > 0)
        edit->setMaxLength(style.maxBytes); // a byte is at least one character
    // The validator is parented to the edit, so it is deleted with it.
    if (style.maxBytes > 0 || style.accepts)
        edit->setValidator(new AnsiTextValidator(style.maxBytes, std::move(style.accepts), edit));
    return edit;
}

QPushButton* ControlBuilder::Button(int id, const QString& text, const QRect& dlu, bool isDefault)
{
    auto* button = new QPushButton(text, host_);
    button->setObjectName(IdName(id));
    button->setGeometry(DluToPixels(dlu));
    // Setting autoDefault to match means a non-default button does not take over Enter just
    // because it has the focus.
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    return button;
}

QListWidget* ControlBuilder::ListBox(int id, const QRect& dlu)
{
    auto* list = new QListWidget(host_);
    list->setObjectName(IdName(id));
    list->setGeometry(DluToPixels(dlu));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

QTreeWidget* ControlBuilder::ListView(int id, const QRect& dlu, const QStringList& columns)
{
    auto* list = new QTreeWidget(host_);
    list->setObjectName(IdName(id));
    list->setGeometry(DluToPixels(dlu));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    for (int column = 0; column < columns.size(); ++column)
        list->setColumnWidth(column, 0); // widened to fit by FitListColumns
    return list;
}

QGroupBox* ControlBuilder::GroupBox(const QString& text, const QRect& dlu)
{
    auto* group = new QGroupBox(text, host_);
    group->setGeometry(DluToPixels(dlu));
    return group;
}

namespace {

// Any widget other than an edit, label or push button shows no text here.
QString ShownText(QWidget* control)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->text();
    return {};
}

// Widgets of any other kind are left unchanged.
void Show(QWidget* control, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // An edit that already shows the text keeps its modify flag, so a refresh of the other
        // fields does not hide a change the user made here.
        if (edit->text() != text)
            edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        button->setText(text);
    }
}

} // namespace

void ExchangeText(QWidget* root, int id, std::string& field, bool save)
{
    QWidget* control = FindControl<QWidget>(root, id);
    // With no control of that id the field is left untouched, whether loading or saving.
    if (!control)
        return;
    if (!save) {
        Show(control, FromAnsi(field));
        return;
    }
    const QString shown = ShownText(control);
    // For example, if the field holds a byte the code page shows as some character and the user
    // leaves the edit alone, the shown text still equals FromAnsi(field), so the original bytes
    // are kept rather than converted back.
    if (shown != FromAnsi(field))
        field = ToAnsi(shown);
}

std::string ControlText(QWidget* root, int id)
{
    QWidget* control = FindControl<QWidget>(root, id);
    // An unknown id gives an empty string.
    return control ? ToAnsi(ShownText(control)) : std::string();
}

void SetControlText(QWidget* root, int id, const std::string& text)
{
    if (QWidget* control = FindControl<QWidget>(root, id))
        Show(control, FromAnsi(text));
}

int FirstSelectedRow(QTreeWidget* list)
{
    int first = -1;
    // selectedItems is not in row order, so the loop keeps the smallest row; with rows 4 and 1
    // selected, it returns 1.
    for (QTreeWidgetItem* item : list->selectedItems()) {
        const int row = list->indexOfTopLevelItem(item);
        if (first < 0 || row < first)
            first = row;
    }
    return first;
}

int AddStringSorted(QListWidget* list, const QString& text)
{
    int row = 0;
    // A linear scan stops at the first item that sorts after the text. Because the comparison is
    // <=, equal items are passed: inserting "banana" into "apple", "Banana" puts it at row 2.
    while (row < list->count() && QString::compare(list->item(row)->text(), text, Qt::CaseInsensitive) <= 0)
        ++row;
    list->insertItem(row, text);
    return row;
}

QIcon ProgramIcon()
{
    // The lambda initialising this function-local static runs on the first call only; every later
    // call returns the same icon.
    static const QIcon icon = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0, 70, 160));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(6, 10, 20, 13)); // an envelope
        painter.setPen(QPen(QColor(0, 70, 160), 2));
        painter.drawLine(QPointF(6, 10), QPointF(16, 18));
        painter.drawLine(QPointF(26, 10), QPointF(16, 18));
        painter.end();
        return QIcon(pixmap);
    }();
    return icon;
}

} // namespace kvinstall::ui
