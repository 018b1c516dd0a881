#pragma once
// Drives real widgets as a user would: typing into an edit, clicking a button by its id, and
// answering a modal dialog that a click opens.
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

namespace kvtest {

// Replaces the edit's text as typed by the user (the edit's modify flag is set).
void TypeInto(QWidget* root, int id, const QString& text);
void Click(QWidget* root, int id);
// Gives the edit the focus, then takes it away, as Tab does.
void FocusAndLeave(QWidget* root, int id);

// Runs `answer` on the next modal dialog that opens, once it shows; `open` opens it.
void AnswerModal(const std::function<void()>& open, const std::function<void(QWidget* dialog)>& answer);

// The bytes of a REG_SZ value as stored (its NUL included), or empty when it is missing.
std::string StoredBytes(const char* keyPath, const std::string& name);

} // namespace kvtest
