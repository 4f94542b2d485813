// Save and Print: the shown picture as a PNG file, and on paper at its pixel
// size times the whole-number ratio of printer to screen resolution.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include <QDir>
#include <QStandardPaths>

#include "app/mainform.h"
#include "app/texts.h"
#include "platform/ui/busy.h"
#include "platform/ui/printers.h"
#include "png/picture/pngimage.h"

std::string ProposedFileName(std::int32_t count)
{
    return ProposedNamePrefix + std::to_string(count) + ProposedNameExtension;
}

std::string SaveFolder(const std::string& pictures, const std::string& home)
{
    std::error_code error;
    if (!pictures.empty() && std::filesystem::is_directory(pictures, error) &&
        ::access(pictures.c_str(), W_OK | X_OK) == 0) {
        return pictures;
    }
    return home;
}

std::string SaveDialogInitialDir()
{
    // The XDG pictures folder ($HOME/Pictures unless user-dirs.dirs says
    // otherwise), which need not exist.
    return SaveFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString(),
                      QDir::homePath().toStdString());
}

void TfrmMain::btnSaveClick(TObject*)
{
    // Released on every path, also when assigning or writing raises.
    auto png = std::make_unique<TPNGObject>();
    // From the picture itself: a picture that holds no PNG image refuses.
    png->Assign(imgQR->Picture());
    SavePictureDialog1->FileName = ProposedFileName(GeneratedCount);
    // Looked up at each click: a pictures folder made since counts.
    SavePictureDialog1->InitialDir = SaveDialogInitialDir();
    if (SavePictureDialog1->Execute()) png->SaveToFile(SavePictureDialog1->FileName);
}

void TfrmMain::btnPrintClick(TObject*)
{
    if (!PrintDialog1->Execute()) return;

    {
        // Printing can take a while; the cursor says so until the job is handed on.
        TBusyCursor busy;
        TPrinter* printer = Printer();
        printer->BeginDoc();
        try {
            const int scaleX = GetDeviceCaps(printer->Handle(), LOGPIXELSX) / PixelsPerInch();
            const int scaleY = GetDeviceCaps(printer->Handle(), LOGPIXELSY) / PixelsPerInch();
            TPicture* picture = imgQR->Picture();
            const TRect rect = Rect(0, 0, scaleX * picture->Width(), scaleY * picture->Height());
            printer->Canvas()->StretchDraw(rect, picture->Graphic());
        } catch (...) {
            printer->EndDoc();
            throw;
        }
        printer->EndDoc();
    }
    ShowMessage(PrintDoneMessage);
}
