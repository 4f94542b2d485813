// Generate: the chart request, its log lines and the picture it brings back.
#include <memory>

#include "app/mainform.h"
#include "app/settings.h"
#include "app/texts.h"
#include "platform/net/formencode.h"
#include "platform/net/httpsend.h"
#include "platform/ui/busy.h"
#include "png/picture/pngimage.h"

std::string ChartRequestBody(int width, int height, const std::string& text)
{
    return "chs=" + std::to_string(width) + "x" + std::to_string(height) + "&" + "cht=qr&chld=M&" + "chl=" +
           FormUrlEncode(text);
}

void TfrmMain::btnGenerateClick(TObject*)
{
    const std::string text = textText->Text();
    if (text.empty()) {
        Label_error->SetCaption(EmptyInputMessage);
        btnSave->SetEnabled(false);
        btnPrint->SetEnabled(false);
        return;
    }

    btnSave->SetEnabled(true);
    btnPrint->SetEnabled(true);
    Label_error->SetCaption("");

    const std::string url = ChartServiceUrl();
    statusMemo->Lines()->Add(LogPostUrl + url);
    // Width, then height, then the text: the order in which the fields are read.
    const int width = editWidth->Value();
    const int height = editHeight->Value();
    const std::string body = ChartRequestBody(width, height, textText->Text());
    statusMemo->Lines()->Add(LogPostData + body);

    auto http = std::make_unique<THTTPSend>();
    auto png = std::make_unique<TPNGObject>();
    bool generated = false;

    bool answered = false;
    try {
        http->Document.WriteBuffer(body.data(), body.size());
        http->MimeType = "application/x-www-form-urlencoded";
        http->Timeout = ChartSettings.RequestTimeout;
        // The exchange runs off the GUI thread so the window keeps painting;
        // input is held back meanwhile, so nothing else runs before this
        // handler goes on.
        RunWhileRepainting([&] { answered = http->HTTPMethod("POST", url); });
        if (answered) statusMemo->Lines()->Add(LogMimeType + http->MimeType);
    } catch (...) {
        answered = false;
    }

    if (!answered) {
        ShowMessage(RequestFailedMessage);
    } else {
        try {
            png->LoadFromStream(http->Document);
            imgQR->Picture()->Assign(png.get());
            Label_redy->SetCaption(ReadyMessage);
            statusMemo->Lines()->Add(LogStatus + Label_redy->Caption());
            generated = true;
        } catch (...) {
            ShowMessage(AnswerUnusableMessage);
        }
    }

    // The client first, then the image, on every path.
    http.reset();
    png.reset();
    if (generated) ++GeneratedCount;
}
