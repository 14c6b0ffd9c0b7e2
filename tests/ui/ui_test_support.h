// Helpers for the window tests: a Qt application on the offscreen platform
// and dialogs that answer from a script instead of a person.
#pragma once

#include <QPoint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/form_dialogs.h"

class QWidget;

namespace sw::test {

class TScriptedDialogs : public TFormDialogs {
public:
    struct Call {
        QString Title;
        QString Filter;
        std::string ProposedName;
        QString DefaultExtension;
        std::string Folder;  // where the dialog opened
    };

    // One answer per file dialog, in order; nothing (cancel) when none is left.
    std::deque<std::optional<std::string>> Answers;
    std::vector<Call> Calls;
    std::vector<QString> Errors;
    std::vector<std::pair<QString, QString>> Warnings;
    std::vector<std::pair<QString, QString>> BatchSummaries;  // summary, details
    std::vector<QString> Abouts;

    std::optional<std::string> OpenPicture(QWidget*, const QString& title, const QString& filter) override;
    std::optional<std::string> SavePicture(QWidget*, const QString& title, const QString& filter,
                                           const std::string& proposedName, const QString& defaultExtension) override;
    // One answer, names separated by "|".
    std::vector<std::string> OpenPictures(QWidget*, const QString& title, const QString& filter) override;
    std::optional<std::string> ChooseFolder(QWidget*, const QString& title, const std::string& start) override {
        Calls.push_back({title, QString(), start, QString(), Folder});
        return NextAnswer();
    }
    void ShowBatchSummary(QWidget*, const QString& summary, const QString& details) override {
        BatchSummaries.emplace_back(summary, details);
    }
    void ShowAbout(QWidget*, const QString&, const QString& text) override { Abouts.push_back(text); }
    void ShowError(QWidget*, const QString& text) override { Errors.push_back(text); }
    void ShowWarning(QWidget*, const QString& caption, const QString& text) override {
        Warnings.emplace_back(caption, text);
    }

private:
    std::optional<std::string> NextAnswer();
};

// A left-button drag from `from` to `to` (widget coordinates); a click when
// they are equal.
void Drag(QWidget* widget, QPoint from, QPoint to);
// Types `text` into a widget key by key, as a person would.
void TypeKeys(QWidget* widget, const QString& text);
// Presses and releases one key without text (Qt::Key_Backspace, ...).
void PressKey(QWidget* widget, int key);

}  // namespace sw::test
