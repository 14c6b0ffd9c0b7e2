// What the window asks of the desktop through dialogs: file names to open
// and save, and message boxes. A small interface so that tests answer in
// place of a person.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace sw {

class TFormDialogs {
public:
    virtual ~TFormDialogs() = default;
    // Where the file dialogs open: the window sets it to the current
    // picture's folder before each one.
    std::string Folder;
    // The chosen file, or nothing when the dialog was cancelled.
    virtual std::optional<std::string> OpenPicture(QWidget* parent, const QString& title, const QString& filter) = 0;
    // Several files at once; none when the dialog was cancelled.
    virtual std::vector<std::string> OpenPictures(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual std::optional<std::string> SavePicture(QWidget* parent, const QString& title, const QString& filter,
                                                   const std::string& proposedName,
                                                   const QString& defaultExtension) = 0;
    // A folder, starting at `start`; nothing when cancelled.
    virtual std::optional<std::string> ChooseFolder(QWidget* parent, const QString& title,
                                                    const std::string& start) = 0;
    // The window's standard error box: a critical message with the text.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // A warning with its own caption (the PNG reader's).
    virtual void ShowWarning(QWidget* parent, const QString& caption, const QString& text) = 0;
    // The end of a batch that did not go wholly well: `summary` with the
    // list of failures in `details`, which the user can copy. The window
    // stays usable while it shows.
    virtual void ShowBatchSummary(QWidget* parent, const QString& summary, const QString& details) = 0;
    // The About box.
    virtual void ShowAbout(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The desktop's real dialogs.
class TQtFormDialogs : public TFormDialogs {
public:
    std::optional<std::string> OpenPicture(QWidget* parent, const QString& title, const QString& filter) override;
    std::vector<std::string> OpenPictures(QWidget* parent, const QString& title, const QString& filter) override;
    std::optional<std::string> SavePicture(QWidget* parent, const QString& title, const QString& filter,
                                           const std::string& proposedName, const QString& defaultExtension) override;
    std::optional<std::string> ChooseFolder(QWidget* parent, const QString& title, const std::string& start) override;
    void ShowError(QWidget* parent, const QString& text) override;
    void ShowWarning(QWidget* parent, const QString& caption, const QString& text) override;
    void ShowBatchSummary(QWidget* parent, const QString& summary, const QString& details) override;
    void ShowAbout(QWidget* parent, const QString& title, const QString& text) override;
};

// A filter of the form "Description|*.a;*.b|..." in the form Qt's dialogs
// take, "Description (*.a *.b);;...": the same entries in the same order,
// each description's own trailing "(...)" replaced by its patterns.
QString QtFilterFromPictureFilter(const std::string& filter);

// Every picture file the program can read: "All pictures" with every
// extension, then each format of the table once with all its extensions, in
// the table's order, then the picture loader's own (Qt's form).
QString ReadablePictureFilter();
// The same for the formats the program writes.
QString WritablePictureFilter();

}  // namespace sw
