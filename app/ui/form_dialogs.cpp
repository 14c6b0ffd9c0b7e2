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
    const QString name = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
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
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultExtension);
    const QFileInfo proposed(QString::fromStdString(proposedName));
    if (!proposed.path().isEmpty() && proposed.dir().exists()) dialog.setDirectory(proposed.dir());
    dialog.selectFile(proposed.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void TQtFormDialogs::ShowError(QWidget* parent, const QString& text) { QMessageBox::critical(parent, Caption(), text); }

void TQtFormDialogs::ShowWarning(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::warning(parent, caption, text);
}

QString QtFilterFromPictureFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // Qt reads the patterns from the last parenthesised group, separated
        // by blanks: the description's own "(*.a;*.b)" makes way for it.
        if (description.endsWith(QLatin1Char(')'))) {
            const qsizetype open = description.lastIndexOf(QLatin1Char('('));
            if (open >= 0) description = description.left(open).trimmed();
        }
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        entries << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

QString ReadablePictureFilter() {
    struct Entry {
        QString Description, Pattern;
    };
    std::vector<Entry> entries;
    for (const TFormatEntry& format : RegisteredFormats())
        entries.push_back({QString::fromStdString(format.Description),
                           QStringLiteral("*.") + QString::fromStdString(LowerCase(format.Extension))});
    // What the platform's picture loader reads besides the table.
    const std::pair<const char*, const char*> loaderOwn[] = {
        {"bmp", "Bitmaps"}, {"ico", "Icons"}, {"wmf", "Metafiles"}, {"emf", "Enhanced Metafiles"}};
    for (const auto& [ext, description] : loaderOwn) {
        const std::string name = std::string("x.") + ext;
        if (PictureLoaderKnows(name) && !FindGraphicFormat(name))
            entries.push_back({QString::fromLatin1(description), QStringLiteral("*.") + QString::fromLatin1(ext)});
    }
    QStringList all, items;
    for (const Entry& e : entries) {
        if (!all.contains(e.Pattern)) all << e.Pattern;
        items << e.Description + QStringLiteral(" (") + e.Pattern + QLatin1Char(')');
    }
    items.prepend(QStringLiteral("All (") + all.join(QLatin1Char(' ')) + QLatin1Char(')'));
    return items.join(QStringLiteral(";;"));
}

}  // namespace sw
