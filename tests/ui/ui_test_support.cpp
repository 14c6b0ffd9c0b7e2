/*
 * Gives the window tests their application object, scripted dialogs and synthetic input. The
 * application is created by a global test environment before the first test runs and deleted after
 * the last. Each file dialog first records its call and then takes the next queued answer, so a
 * cancelled dialog is counted as well. Mouse and key events are delivered straight to the given
 * widget and handled before the helper returns.
 */
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace sw::test {

namespace {

// Every window test needs one application object; the offscreen platform
// unless the caller chose another.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // An application that already exists is left alone; app_ then stays null and TearDown
        // deletes nothing.
        if (!QApplication::instance()) app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    // QApplication keeps references to argc and argv, so both are members that outlive it and not
    // locals of SetUp.
    int argc_ = 1;
    char name_[16] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

// Registration happens during static initialisation, ahead of RUN_ALL_TESTS; googletest owns the
// object.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

std::optional<std::string> TScriptedDialogs::NextAnswer() {
    // A queued nullopt also cancels, which lets a script cancel one dialog and answer the next.
    if (Answers.empty()) return std::nullopt;
    auto answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::optional<std::string> TScriptedDialogs::OpenPicture(QWidget*, const QString& title, const QString& filter) {
    Calls.push_back({title, filter, {}, {}, Folder});
    return NextAnswer();
}

std::vector<std::string> TScriptedDialogs::OpenPictures(QWidget*, const QString& title, const QString& filter) {
    Calls.push_back({title, filter, {}, {}, Folder});
    std::vector<std::string> names;
    // "a.png||b.png" yields two names, since empty parts are dropped; a cancelled dialog yields an
    // empty list.
    if (auto answer = NextAnswer())
        for (const QString& name : QString::fromStdString(*answer).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            names.push_back(name.toStdString());
    return names;
}

std::optional<std::string> TScriptedDialogs::SavePicture(QWidget*, const QString& title, const QString& filter,
                                                         const std::string& proposedName,
                                                         const QString& defaultExtension) {
    Calls.push_back({title, filter, proposedName, defaultExtension, Folder});
    return NextAnswer();
}

void Drag(QWidget* widget, QPoint from, QPoint to) {
    // The buttons argument is the state after the event: left held on press and move, none on
    // release.
    SendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    if (from != to) SendMouse(widget, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void TypeKeys(QWidget* widget, const QString& text) {
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

void PressKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace sw::test
