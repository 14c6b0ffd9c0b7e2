/*
 * Puts the window's questions and messages to the user through Qt's dialogs, and builds the filter
 * texts those dialogs take. The file choosers turn Qt's strings into std::string and report a
 * cancelled dialog as nothing or as an empty list. The open and save dialogs start in Folder,
 * which the caller sets beforehand, while ChooseFolder is given its own start. The two picture
 * filters are put together from the format table at each call, and the readable one also asks the
 * platform's picture loader.
 */
#include "app/ui/form_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "image/file_names.h"
#include "image/format_table.h"
#include "platform/qt/picture_loader.h"

namespace sw {

namespace {

// The program's title, whatever the executable is called.
QString Caption() { return QStringLiteral("Stampwright"); }

}  // namespace

std::optional<std::string> TQtFormDialogs::OpenPicture(QWidget* parent, const QString& title, const QString& filter) {
    const QString name = QFileDialog::getOpenFileName(parent, title, QString::fromStdString(Folder), filter);
    // Qt reports a cancelled dialog as an empty name.
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

std::vector<std::string> TQtFormDialogs::OpenPictures(QWidget* parent, const QString& title, const QString& filter) {
    std::vector<std::string> names;
    for (const QString& name : QFileDialog::getOpenFileNames(parent, title, QString::fromStdString(Folder), filter))
        names.push_back(name.toStdString());
    return names;
}

std::optional<std::string> TQtFormDialogs::ChooseFolder(QWidget* parent, const QString& title,
                                                        const std::string& start) {
    const QString folder = QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(start));
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

std::optional<std::string> TQtFormDialogs::SavePicture(QWidget* parent, const QString& title, const QString& filter,
                                                       const std::string& proposedName,
                                                       const QString& defaultExtension) {
    QFileDialog dialog(parent, title, QString::fromStdString(Folder), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt appends this suffix when the name typed has none, so the returned name can differ from
    // what the user entered.
    dialog.setDefaultSuffix(defaultExtension);
    const QFileInfo proposed(QString::fromStdString(proposedName));
    // A folder in the proposed name takes precedence over Folder, provided it exists; otherwise
    // the dialog stays in Folder.
    if (!proposed.path().isEmpty() && proposed.dir().exists()) dialog.setDirectory(proposed.dir());
    dialog.selectFile(proposed.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void TQtFormDialogs::ShowError(QWidget* parent, const QString& text) { QMessageBox::critical(parent, Caption(), text); }

void TQtFormDialogs::ShowWarning(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::warning(parent, caption, text);
}

void TQtFormDialogs::ShowBatchSummary(QWidget* parent, const QString& summary, const QString& details) {
    // The box lives on the heap because show() returns at once, while the box stays open.
    // WA_DeleteOnClose frees it when the user closes it, and the parent, if there is one, frees it
    // if it goes first.
    auto* box = new QMessageBox(QMessageBox::Warning, Caption(), summary, QMessageBox::Close, parent);
    box->setInformativeText(QStringLiteral("The list under \"Show Details...\" can be selected and copied."));
    box->setDetailedText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void TQtFormDialogs::ShowAbout(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::about(parent, title, text);
}

QString QtFilterFromPictureFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Descriptions sit at even positions and their patterns right after them. The i + 1 bound
    // drops a last description that has no patterns.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // Qt reads the patterns from the last parenthesised group, separated
        // by blanks: the description's own "(*.a;*.b)" makes way for it.
        if (description.endsWith(QLatin1Char(')'))) {
            // Cuts at the last opening parenthesis only, so earlier ones in the description
            // survive. "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg" first becomes "JPEG" and then "JPEG
            // (*.jpg *.jpeg)".
            const qsizetype open = description.lastIndexOf(QLatin1Char('('));
            if (open >= 0) description = description.left(open).trimmed();
        }
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Blanks separate patterns in Qt's form, so stray ones around a pattern are removed before
        // joining.
        for (QString& p : patterns) p = p.trimmed();
        entries << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

namespace {

// The table's formats once each, with all their extensions (a format is one
// description: JPG and JPEG are both "JPEG"), then the picture loader's own.
QString PictureFilter(bool writableOnly) {
    struct Entry {
        QString Description;
        QStringList Patterns;
    };
    // A vector searched from the front keeps the formats in the order they were first met, which a
    // map keyed by description would not.
    std::vector<Entry> entries;
    // Merges by description: "*.jpg" and then "*.jpeg" under the same description give one entry
    // with two patterns, and a pattern already there is not added again.
    auto add = [&entries](const QString& description, const QString& pattern) {
        for (Entry& e : entries)
            if (e.Description == description) {
                if (!e.Patterns.contains(pattern)) e.Patterns << pattern;
                return;
            }
        entries.push_back({description, {pattern}});
    };
    for (const TFormatEntry& format : RegisteredFormats())
        if (!writableOnly || GraphicClassWrites(format.GraphicClass))
            add(QString::fromStdString(format.Description),
                QStringLiteral("*.") + QString::fromStdString(LowerCase(format.Extension)));
    // What the platform's picture loader reads besides the table.
    const std::pair<const char*, const char*> loaderOwn[] = {
        {"bmp", "Bitmaps"}, {"ico", "Icons"}, {"wmf", "Metafiles"}, {"emf", "Enhanced Metafiles"}};
    for (const auto& [ext, description] : loaderOwn) {
        // Both lookups below take a file name, so the extension is given a made-up stem, as in
        // "x.bmp".
        const std::string name = std::string("x.") + ext;
        // An extension the table already covers is skipped, so it does not show up under a second
        // description. The writable filter gets none of these.
        if (!writableOnly && PictureLoaderKnows(name) && !FindGraphicFormat(name))
            add(QString::fromLatin1(description), QStringLiteral("*.") + QString::fromLatin1(ext));
    }
    // An extension can belong to two descriptions, so `all` is checked for duplicates across the
    // entries too.
    QStringList all, items;
    for (const Entry& e : entries) {
        for (const QString& p : e.Patterns)
            if (!all.contains(p)) all << p;
        items << e.Description + QStringLiteral(" (") + e.Patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    // This entry goes in last because its patterns are known only after the loop, but it must
    // stand first: Qt's dialogs start with the first filter.
    items.prepend(QStringLiteral("All pictures (") + all.join(QLatin1Char(' ')) + QLatin1Char(')'));
    return items.join(QStringLiteral(";;"));
}

}  // namespace

QString ReadablePictureFilter() { return PictureFilter(false); }

QString WritablePictureFilter() { return PictureFilter(true); }

}  // namespace sw
