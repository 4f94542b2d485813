// What users reach for beyond the buttons: keys for the buttons, copying the
// code as an image, and dragging it out as a PNG file.
#include <QDrag>
#include <QShortcut>
#include <QUrl>

#include "app/mainform.h"
#include "app/texts.h"
#include "platform/ui/clipboard.h"
#include "platform/vcl/clipbrd.h"
#include "png/picture/pngimage.h"

namespace {

// A key that presses a button: the same handler as a click, and only while
// the button is enabled, as a click would be.
void PressOnKey(QWidget* window, const QKeySequence& key, TButton* button)
{
    auto* shortcut = new QShortcut(key, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->Enabled()) button->click();
    });
}

}  // namespace

void TfrmMain::CreateShortcuts()
{
    // Ctrl with either Enter key; a plain Enter still breaks the line.
    PressOnKey(this, QKeySequence(Qt::CTRL | Qt::Key_Return), btnGenerate);
    PressOnKey(this, QKeySequence(Qt::CTRL | Qt::Key_Enter), btnGenerate);
    PressOnKey(this, QKeySequence(Qt::CTRL | Qt::Key_S), btnSave);
    PressOnKey(this, QKeySequence(Qt::CTRL | Qt::Key_P), btnPrint);
    PressOnKey(this, QKeySequence(Qt::Key_F1), btnHelp);
    btnGenerate->SetHint(GenerateHint);
    btnSave->SetHint(SaveHint);
    btnPrint->SetHint(PrintHint);
    btnHelp->SetHint(HelpHint);

    actCopyPicture = new QAction(QString::fromUtf8(CopyPictureCaption), imgQR);
    actCopyPicture->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    actCopyPicture->setShortcutContext(Qt::WindowShortcut);
    actCopyPicture->setShortcutVisibleInContextMenu(true);
    QObject::connect(actCopyPicture, &QAction::triggered, this,
                     [this] { CallEventHandler([this] { actCopyPictureExecute(imgQR); }); });
    imgQR->addAction(actCopyPicture);
    imgQR->setContextMenuPolicy(Qt::ActionsContextMenu);
    imgQR->SetHint(PictureHint);
    imgQRPictureChange(imgQR);
}

bool TfrmMain::ShowsCode() const
{
    return dynamic_cast<TPNGObject*>(imgQR->Picture()->Graphic()) != nullptr;
}

void TfrmMain::imgQRPictureChange(TObject*)
{
    if (actCopyPicture != nullptr) actCopyPicture->setEnabled(ShowsCode());
}

void TfrmMain::actCopyPictureExecute(TObject*)
{
    if (!ShowsCode()) return;
    // The picture framework's clipboard takes the picture as a bitmap; the
    // desktop's clipboard then gets that bitmap as an image.
    Clipboard().Assign(imgQR->Picture());
    PublishClipboardBitmap();
}

QMimeData* TfrmMain::PictureDragData()
{
    if (!ShowsCode()) return nullptr;
    if (!dragFolder_) dragFolder_ = std::make_unique<QTemporaryDir>();
    if (!dragFolder_->isValid()) return nullptr;

    // The same copy and writer as Save.
    TPNGObject png;
    png.Assign(imgQR->Picture());
    TMemoryStream stream;
    png.SaveToStream(stream);
    const QByteArray bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size()));
    const std::string path = dragFolder_->filePath(QString::fromStdString(ProposedFileName(GeneratedCount))).toStdString();
    png.SaveToFile(path);

    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), bytes);
    data->setImageData(QImage::fromData(bytes, "PNG"));
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    return data;
}

void TfrmMain::imgQRDragOut(TObject*)
{
    QMimeData* data = PictureDragData();
    if (data == nullptr) return;
    auto* drag = new QDrag(imgQR);
    drag->setMimeData(data);
    drag->setPixmap(imgQR->grab().scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    drag->exec(Qt::CopyAction);
}
