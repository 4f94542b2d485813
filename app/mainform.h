// The program's one window: the input, the size fields, the QR code picture,
// the status log and the buttons that generate, save, print, help and clear.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QAction>
#include <QMimeData>
#include <QTemporaryDir>

#include "app/texts.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/spin.h"
#include "platform/ui/stdctrls.h"

// What the window may be told before it talks to a chart service. The
// defaults are the program's; tests make a silent service fail in a second
// or the built-in service fail to start.
struct TChartSettings {
    // The chart service given with --chart-url; empty when none was.
    std::string UrlOption;
    // Milliseconds the chart request may wait for the connection and for
    // each piece of the answer before the click gives up: the HTTP client's
    // own 90 s.
    int RequestTimeout = 90000;
    // Where the built-in chart service listens: the loopback address and,
    // with 0, a free port.
    std::string BuiltInBind = "127.0.0.1";
    std::uint16_t BuiltInPort = 0;
};

// The form-encoded body of the chart request for a picture of width x height
// pixels showing text (UTF-8, lines joined by CR LF).
std::string ChartRequestBody(int width, int height, const std::string& text);

// "QR", the count and ".png".
std::string ProposedFileName(std::int32_t count);

// Where the save dialog opens: the pictures folder when it is a folder the
// user can write to, else the home folder. Never the working folder, which
// for the installed program is its read-only data folder.
std::string SaveFolder(const std::string& pictures, const std::string& home);
// SaveFolder of the desktop's pictures folder and the user's home.
std::string SaveDialogInitialDir();

namespace chart {
class Server;
}

class TfrmMain : public TForm {
public:
    explicit TfrmMain(TChartSettings chartSettings = {});
    ~TfrmMain() override;
    const char* ClassName() const override { return "TfrmMain"; }

    // Controls, in the order the window creates them. The form owns them.
    TImage* imgQR;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TLabel* Label_error;
    TImage* imgPicture;
    TLabel* Label_redy;
    TLabel* Label5;
    TLabel* Label6;
    TMemo* textText;
    TButton* btnGenerate;
    TButton* btnSave;
    TSpinEdit* editWidth;
    TSpinEdit* editHeight;
    TButton* btnPrint;
    TButton* btnReset;
    TButton* btnHelp;
    TMemo* Memo_QR;
    TMemo* statusMemo;
    TButton* btnClose;

    // Components without a window.
    std::unique_ptr<TSavePictureDialog> SavePictureDialog1;
    std::unique_ptr<TPrintDialog> PrintDialog1;
    std::unique_ptr<TPrinterSetupDialog> PrinterSetupDialog1;

    // Successful generations since the window was made; the proposed file
    // name carries it. Nothing resets it.
    std::int32_t GeneratedCount = 0;
    // How Generate reaches the chart service.
    TChartSettings ChartSettings;

    // The code picture's one menu entry, also reached with Ctrl+Shift+C;
    // enabled while the picture is a generated code.
    QAction* actCopyPicture = nullptr;

    // Event handlers.
    void FormActivate(TObject* Sender);
    void btnGenerateClick(TObject* Sender);
    void btnSaveClick(TObject* Sender);
    void btnPrintClick(TObject* Sender);
    void btnResetClick(TObject* Sender);
    void btnHelpClick(TObject* Sender);
    void btnCloseClick(TObject* Sender);
    void editWidthChange(TObject* Sender);
    void editHeightChange(TObject* Sender);
    void Label4Click(TObject* Sender);
    void actCopyPictureExecute(TObject* Sender);
    void imgQRDragOut(TObject* Sender);
    void imgQRPictureChange(TObject* Sender);

    // The chart service Generate posts to: the one chosen with --chart-url
    // (ChartSettings.UrlOption) or QR_CHART_URL, else the built-in one,
    // started on first use and stopped with the window. Empty when the built-in one cannot start
    // (the reason goes to standard error), so the exchange then fails.
    std::string ChartServiceUrl();
    // What dragging the code out carries: the picture as a PNG file named as
    // Save would propose, its PNG bytes, and the image. The caller owns it.
    QMimeData* PictureDragData();

private:
    void CreateControls();
    void LoadStoredPictures();
    void BindEvents();
    void CreateShortcuts();
    // True when the picture shown is a generated code, not the placeholder.
    bool ShowsCode() const;

    std::unique_ptr<chart::Server> chartServer_;
    // Where dragged-out pictures are written; removed with the window.
    std::unique_ptr<QTemporaryDir> dragFolder_;
};
