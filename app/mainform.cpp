/*
 * Builds the window in code and answers its simpler events: activation, reset, help, close, the
 * size fields and the web link. The constructor sets the form's own properties, then creates the
 * controls, fills the pictures and binds the handlers. Two hidden controls serve as stores:
 * Memo_QR keeps the help text that Help copies into the input, and imgPicture keeps the
 * placeholder that Reset puts back into imgQR. Help and Reset are a pair, since Help switches
 * Generate off and Reset switches it on again.
 */
#include "app/mainform.h"

#include <utility>

#include "app/resources.h"
#include "chart/server.h"
#include "app/settings.h"
#include "app/texts.h"
#include "platform/ui/uihost.h"
#include "platform/vcl/jpeg.h"

namespace {

// The controls sit at fixed pixel positions chosen for this area: imgQR ends at x 408 + 250 = 658
// and statusMemo at y 280 + 75 = 355. Moving or enlarging a control may need a larger client size
// too.
constexpr int ClientWidth = 671;
constexpr int ClientHeight = 359;

// The window's font: Tahoma at 8 points on a 96-dpi screen.
TFont WindowFont()
{
    TFont font;
    font.Name = "Tahoma";
    // A negative height measures the characters themselves, without the extra line spacing: 8
    // points x 96 / 72 is 10.67, rounded to 11 pixels.
    font.Height = -11;
    font.Charset = DEFAULT_CHARSET;
    font.Color = clWindowText;
    font.Style = 0;
    return font;
}

// Works on its own copy of the font, so CreateControls can pass its shared font again and again
// without changing it for the other controls.
TFont WithCharset(TFont font, TFontCharset charset)
{
    font.Charset = charset;
    return font;
}

}  // namespace

TfrmMain::TfrmMain(TChartSettings chartSettings) : ChartSettings(std::move(chartSettings))
{
    SetCaption(FormCaption);
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetClientSize(ClientWidth, ClientHeight);
    SetPosition(TPosition::poScreenCenter);
    SetColor(clBtnFace);
    SetFont(WindowFont());
    SetIcon(IconBytes());

    // The order matters. The later steps use the control pointers, which are unset until
    // CreateControls has run. The placeholder goes in before OnPictureChange is bound, so
    // CreateShortcuts calls imgQRPictureChange itself to give the copy action its first state.
    CreateControls();
    LoadStoredPictures();
    BindEvents();
    CreateShortcuts();
}

// The built-in chart service, if it was started, stops here with the window.
TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateControls()
{
    const TFont font = WindowFont();
    const auto label = [&](int left, int top, const std::string& caption, const TFont& labelFont) {
        auto* control = new TLabel(this);
        control->SetFont(labelFont);
        control->SetLeftTop(left, top);
        control->SetCaption(caption);
        return control;
    };
    const auto button = [&](int left, int top, const std::string& caption, bool enabled) {
        auto* control = new TButton(this);
        control->SetFont(font);
        control->SetBounds(left, top, 105, 25);
        control->SetCaption(caption);
        control->SetEnabled(enabled);
        return control;
    };
    // Both size fields start at 400 within 0 to 1000. Their values are set before BindEvents runs,
    // so neither change handler is involved yet.
    const auto spinEdit = [&](int left, int top) {
        auto* control = new TSpinEdit(this);
        control->SetFont(font);
        control->SetBounds(left, top, 50, 22);
        control->SetMinValue(0);
        control->SetMaxValue(1000);
        control->SetIncrement(1);
        control->SetValue(400);
        return control;
    };

    imgQR = new TImage(this);
    imgQR->SetBounds(408, 16, 250, 250);
    imgQR->SetCenter(true);
    imgQR->SetProportional(true);
    imgQR->SetStretch(false);

    Label1 = label(8, 184, WidthLabel, font);
    Label2 = label(64, 184, HeightLabel, font);
    Label3 = label(8, 14, InputLabelStored, font);

    TFont link = font;
    link.Color = clRed;
    link.Style = fsUnderline;
    Label4 = label(8, 249, WebSiteAddress, link);
    Label4->SetCursor(TCursor::crHandPoint);

    Label_error = label(185, 214, "", font);

    imgPicture = new TImage(this);
    imgPicture->SetBounds(392, 0, 40, 40);
    imgPicture->SetProportional(true);
    imgPicture->SetVisible(false);

    Label_redy = label(490, 280, "", font);
    Label5 = label(8, 264, StatusLabel, font);

    TFont publisher = font;
    publisher.Color = clMenuHighlight;
    Label6 = label(504, 336, PublisherName, publisher);

    textText = new TMemo(this);
    textText->SetFont(WithCharset(font, RUSSIAN_CHARSET));
    textText->SetBounds(8, 32, 392, 146);
    textText->SetScrollBars(TScrollStyle::ssNone);
    textText->SetWordWrap(true);

    btnGenerate = button(296, 184, GenerateCaption, true);
    btnSave = button(176, 184, SaveCaption, false);
    btnSave->SetFont(WithCharset(font, RUSSIAN_CHARSET));
    editWidth = spinEdit(8, 200);
    editHeight = spinEdit(64, 200);
    btnPrint = button(296, 240, PrintCaption, false);
    btnReset = button(176, 240, ClearCaption, true);
    btnHelp = button(296, 5, HelpCaption, true);

    Memo_QR = new TMemo(this);
    Memo_QR->SetFont(WithCharset(font, RUSSIAN_CHARSET));
    // Lies over the lower part of textText (y 88 to 177 against 32 to 178), so it has to stay
    // hidden for the input to be usable.
    Memo_QR->SetBounds(8, 88, 641, 89);
    std::string help;
    // CR LF goes between the lines only, so the memo gets no empty line at its end.
    for (const std::string& line : HelpTextLines()) {
        if (!help.empty()) help += "\r\n";
        help += line;
    }
    Memo_QR->SetText(help);
    Memo_QR->SetVisible(false);

    statusMemo = new TMemo(this);
    statusMemo->SetFont(font);
    statusMemo->SetBounds(8, 280, 393, 75);
    statusMemo->SetReadOnly(true);
    statusMemo->SetScrollBars(TScrollStyle::ssNone);
    statusMemo->SetWordWrap(true);

    btnClose = button(490, 304, ExitCaptionStored, true);

    SetTabOrder({textText, btnGenerate, btnSave, editWidth, editHeight, btnPrint, btnReset, btnHelp, Memo_QR,
                 statusMemo, btnClose});
    SetActiveControl(textText);

    SavePictureDialog1 = std::make_unique<TSavePictureDialog>();
    // Only a starting value: btnSaveClick puts the numbered name here before each time it opens
    // the dialog.
    SavePictureDialog1->FileName = SaveDialogFileName;
    SavePictureDialog1->Filter = SaveDialogFilter;
    SavePictureDialog1->FilterIndex = 2;
    SavePictureDialog1->Options = ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;
    SavePictureDialog1->OptionsEx = ofExNoPlacesBar;
    SavePictureDialog1->Title = SaveDialogTitle;
    SavePictureDialog1->DefaultExt = "";
    PrintDialog1 = std::make_unique<TPrintDialog>();
    PrinterSetupDialog1 = std::make_unique<TPrinterSetupDialog>();
}

// Decodes the placeholder once and gives it to both images, the visible one and the hidden one
// that btnResetClick copies from.
void TfrmMain::LoadStoredPictures()
{
    const QByteArray bytes = PlaceholderPictureBytes();
    TJPEGImage placeholder;
    // The stream is given a pointer into bytes, so bytes is declared first and outlives it.
    TReadOnlyMemoryStream stream(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    placeholder.LoadFromStream(stream);
    imgQR->Picture()->Assign(&placeholder);
    imgPicture->Picture()->Assign(&placeholder);
}

void TfrmMain::BindEvents()
{
    OnActivate = [this](TObject* sender) { FormActivate(sender); };
    btnGenerate->OnClick = [this](TObject* sender) { btnGenerateClick(sender); };
    btnSave->OnClick = [this](TObject* sender) { btnSaveClick(sender); };
    btnPrint->OnClick = [this](TObject* sender) { btnPrintClick(sender); };
    btnReset->OnClick = [this](TObject* sender) { btnResetClick(sender); };
    btnHelp->OnClick = [this](TObject* sender) { btnHelpClick(sender); };
    btnClose->OnClick = [this](TObject* sender) { btnCloseClick(sender); };
    editWidth->OnChange = [this](TObject* sender) { editWidthChange(sender); };
    editHeight->OnChange = [this](TObject* sender) { editHeightChange(sender); };
    Label4->OnClick = [this](TObject* sender) { Label4Click(sender); };
    imgQR->OnDragOut = [this](TObject* sender) { imgQRDragOut(sender); };
    imgQR->OnPictureChange = [this](TObject* sender) { imgQRPictureChange(sender); };
}

// Runs on activation, not just once, so a caption changed elsewhere is put back here. Label3 and
// btnClose switch from the stored wording given at creation to the shown wording.
void TfrmMain::FormActivate(TObject*)
{
    Label5->SetCaption(StatusLabel);
    Label3->SetCaption(InputLabelShown);
    SetCaption(FormCaption);
    btnHelp->SetCaption(HelpCaption);
    btnSave->SetCaption(SaveCaption);
    btnGenerate->SetCaption(GenerateCaption);
    btnClose->SetCaption(ExitCaptionShown);
    // From here on Help shows the file's text in place of the lines built in CreateControls. It
    // comes last, so the captions are already set if loading raises.
    Memo_QR->Lines()->LoadFromFile(HelpFileName);
}

// Returns to the state before the first Generate, except that the sizes and GeneratedCount are
// kept, so proposed file names go on counting.
void TfrmMain::btnResetClick(TObject*)
{
    textText->Lines()->Clear();
    Label_redy->SetCaption("");
    statusMemo->Lines()->Clear();
    btnSave->SetEnabled(false);
    btnPrint->SetEnabled(false);
    // Undoes btnHelpClick, which turned Generate off and gave the input a scroll bar.
    btnGenerate->SetEnabled(true);
    textText->SetScrollBars(TScrollStyle::ssNone);
    // With the placeholder back, ShowsCode() is false, so there is nothing to copy or drag out.
    imgQR->Picture()->Assign(imgPicture->Picture());
}

// Replaces whatever was typed with the help text. Generate stays off until Reset, so the help text
// is not sent as a code; the Ctrl+Enter shortcuts check the same enabled state.
void TfrmMain::btnHelpClick(TObject*)
{
    btnGenerate->SetEnabled(false);
    textText->SetScrollBars(TScrollStyle::ssVertical);
    textText->Lines()->Assign(*Memo_QR->Lines());
}

void TfrmMain::btnCloseClick(TObject*)
{
    Close();
}

// Keeps the code square together with editHeightChange. Each handler sets the other field, so the
// pair relies on SetValue raising no change for a value already held: width 500 sets height to
// 500, and setting width to 500 again must end the exchange.
void TfrmMain::editWidthChange(TObject*)
{
    editHeight->SetValue(editWidth->Value());
}

void TfrmMain::editHeightChange(TObject*)
{
    editWidth->SetValue(editHeight->Value());
}

// The label's caption is WebSiteAddress while the click opens WebPageAddress, so a change of
// address may concern both constants.
void TfrmMain::Label4Click(TObject*)
{
    UiHost().OpenUrl(WebPageAddress);
}
