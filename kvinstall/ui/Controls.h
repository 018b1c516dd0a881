#pragma once
// Controls of a dialog template: made at dialog-unit rectangles, named by their resource id (the
// Qt object name is the id, "1000"), found by it, and exchanged with 8-bit fields.
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QGroupBox;

namespace kvinstall::ui {

// The id of controls that nobody looks up (labels).
inline constexpr int StaticId = -1;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;

struct StaticStyle {
    bool centred = false;
    bool sunken = false;
    bool notify = false;  // receives the pointer (links)
    bool wordWrap = true; // a static text wraps at its right edge
};

struct EditStyle {
    bool password = false;
    // The longest text the edit takes, in bytes of the system's code page (0: no limit).
    int maxBytes = 0;
    // A further rule on the 8-bit text; the edit refuses a change that breaks it.
    std::function<bool(const std::string&)> accepts;
};

// Builds the controls of one dialog template into `host`.
class ControlBuilder {
public:
    explicit ControlBuilder(QWidget* host) : host_(host) {}

    QLabel* Static(int id, const QString& text, const QRect& dlu, StaticStyle style = {});
    QLabel* Icon(int id, const QRect& dlu);
    QLineEdit* Edit(int id, const QRect& dlu, EditStyle style = {});
    QPushButton* Button(int id, const QString& text, const QRect& dlu, bool isDefault = false);
    QListWidget* ListBox(int id, const QRect& dlu);
    QTreeWidget* ListView(int id, const QRect& dlu, const QStringList& columns);
    QGroupBox* GroupBox(const QString& text, const QRect& dlu);

private:
    QWidget* host_;
};

QString IdName(int id);

template <class T>
T* FindControl(const QWidget* root, int id)
{
    return root->findChild<T*>(IdName(id));
}

// Data exchange of a text field with the control `id` (an edit or a static). Loading shows the
// field; saving reads the control back, but keeps the field's own bytes when the control still
// shows exactly what the field displays as, so bytes that the code page cannot show survive.
void ExchangeText(QWidget* root, int id, std::string& field, bool save);
std::string ControlText(QWidget* root, int id);
void SetControlText(QWidget* root, int id, const std::string& text);

// The row at the lowest index among the selected rows of a list view, or -1.
int FirstSelectedRow(QTreeWidget* list);

// Adds `text` to a list box in its place, sorted without case; equal texts go after their twins.
int AddStringSorted(QListWidget* list, const QString& text);

// The program's icon, drawn once.
QIcon ProgramIcon();

} // namespace kvinstall::ui
