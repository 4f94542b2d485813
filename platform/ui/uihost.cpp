/*
 * Shows message boxes and the save and print dialogs, opens addresses and beeps, all behind one
 * replaceable host object. Callers reach it through UiHost, which gives the Qt-backed host unless
 * SetUiHost has put another in its place. The boxes and dialogs block until they are dismissed; a
 * save dialog leaves its result in the settings object, a print dialog in the printer passed in.
 */
#include "platform/ui/uihost.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPrintDialog>
#include <QUrl>

#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/printers.h"

namespace {

TQtUiHost qtHost;
// Never null, so UiHost can return a reference without a check. It does not own the host, which
// must live as long as it is installed.
TUiHost* currentHost = &qtHost;

// "PNG Image (*.png)" as Qt's file dialog reads a filter: the description
// followed by its patterns in parentheses.
QString QtNameFilter(const TFilterEntry& entry)
{
    QStringList patterns;
    for (const std::string& pattern : entry.Patterns) patterns << QString::fromStdString(pattern);
    const QString joined = patterns.join(QLatin1Char(' '));
    const QString description = QString::fromStdString(entry.Description);
    // Patterns already in the description are not added twice: "PNG Image (*.png)" stays as it is,
    // while "Pictures" with *.png and *.jpg becomes "Pictures (*.png *.jpg)".
    if (description.endsWith(QStringLiteral("(%1)").arg(joined))) return description;
    return QStringLiteral("%1 (%2)").arg(description, joined);
}

// Shows the picture of the file selected, drawn by the program's own picture
// classes, beside the file list.
void AddPicturePreview(QFileDialog& dialog)
{
    // Only Qt's own dialog has this grid, so the native dialog must be switched off before this
    // runs; without a grid there is no preview.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) return;
    auto* preview = new TImage(&dialog);
    preview->setObjectName(QStringLiteral("picturePreview"));
    preview->setFixedSize(150, 150);
    preview->SetCenter(true);
    preview->SetProportional(true);
    // Takes a new column to the right of the existing ones, over the full height of the grid.
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
        try {
            // Only a successful load returns early; a folder, a missing file or a failed load goes
            // on to clear the pane, so no earlier picture stays beside the new selection.
            if (QFileInfo(path).isFile()) {
                preview->Picture()->LoadFromFile(path.toStdString());
                return;
            }
        } catch (const std::exception&) {
            // Not a picture the program reads: the pane stays empty.
        }
        preview->Picture()->Assign(nullptr);
    });
}

}  // namespace

TUiHost& UiHost()
{
    return *currentHost;
}

TUiHost* SetUiHost(TUiHost* host)
{
    TUiHost* previous = currentHost;
    // Null brings the Qt host back. The host returned lets a caller put the earlier one back
    // afterwards.
    currentHost = host != nullptr ? host : &qtHost;
    return previous;
}

void TQtUiHost::ShowMessageBox(const std::string& caption, const std::string& text, TMessageIcon icon)
{
    // Without a parent the box is centred on the screen and blocks every window.
    QMessageBox box(icon == TMessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
    // Otherwise Qt guesses the format, and a message containing tags could be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TQtUiHost::ExecuteSaveDialog(TSavePictureDialog& settings)
{
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(settings.Title));
    // Qt's own dialog, which can take a preview pane.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt asks before overwriting unless told not to, so the option is passed on inverted.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (settings.Options & ofOverwritePrompt) == 0);
    dialog.setDefaultSuffix(QString::fromStdString(settings.DefaultExt));
    dialog.setSizeGripEnabled((settings.Options & ofEnableSizing) != 0);

    const std::vector<TFilterEntry> filter = ParseFilter(settings.Filter);
    QStringList nameFilters;
    for (const TFilterEntry& entry : filter) nameFilters << QtNameFilter(entry);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        // FilterIndex counts from 1: 2 selects the second entry, and 0 or a number past the end
        // selects the first.
        const int index = settings.FilterIndex - 1;
        dialog.selectNameFilter(nameFilters.value(index >= 0 && index < nameFilters.size() ? index : 0));
    }

    // Set before the file name, so that a name with a full path can still move the dialog to its
    // own folder.
    if (!settings.InitialDir.empty()) dialog.setDirectory(QString::fromStdString(settings.InitialDir));
    if (!settings.FileName.empty()) dialog.selectFile(QString::fromStdString(settings.FileName));
    if ((settings.OptionsEx & ofExNoPlacesBar) != 0) {
        // The places list is found by its object name inside Qt's dialog; if there is none,
        // nothing is hidden.
        if (auto* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar"))) places->hide();
    }
    AddPicturePreview(dialog);

    // Cancelling leaves FileName as it was, since it is written only after a file was chosen.
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    settings.FileName = chosen.front().toStdString();
    return true;
}

bool TQtUiHost::ExecutePrintDialog(TPrintDialog&, TPrinter& printer)
{
    // The dialog works on the QPrinter itself, so the choice stays with the printer, and
    // TPrinter::Handle makes a new context if the resolution has changed.
    QPrintDialog dialog(&printer.QtPrinter(), QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}

void TQtUiHost::OpenUrl(const std::string& url)
{
    // fromUserInput also takes an address typed without its scheme and supplies one.
    QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
}

void TQtUiHost::Beep()
{
    QApplication::beep();
}
