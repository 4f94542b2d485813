// Every text the window shows or logs, in one place. The window is Bulgarian
// (UTF-8 here); the log lines and a few captions are English. Where the
// window stores one text and shows another after its first activation, both
// are named: ...Stored as the window is made, ...Shown once it is active.
#pragma once

// The caption of the task-bar button and of every message box.
inline constexpr const char* ApplicationTitle = "QR code generator";
inline constexpr const char* FormCaption = "QR Code generator | Генератор на QR код";

// The publisher named in the window's corner, and the address shown under
// the input (the page it opens is a setting).
inline constexpr const char* PublisherName = "Екип QR генератор";
inline constexpr const char* WebSiteAddress = "www.qrcode.com";

// Labels.
inline constexpr const char* WidthLabel = "Width";
inline constexpr const char* HeightLabel = "Height";
inline constexpr const char* InputLabelStored = "Въведете URL адрес за кодиране.";
inline constexpr const char* InputLabelShown = "Въведете URL адрес за кодиране";
inline constexpr const char* StatusLabel = "Статус монитор";

// Buttons.
inline constexpr const char* GenerateCaption = "Генерирай QR";
inline constexpr const char* SaveCaption = "Запази във файл";
inline constexpr const char* PrintCaption = "Print";
inline constexpr const char* ClearCaption = "Clear";
inline constexpr const char* HelpCaption = "QR - какво и как?";
inline constexpr const char* ExitCaptionStored = "Изход ";
inline constexpr const char* ExitCaptionShown = "Изход";

// Messages: the label under the buttons, the ready label and the boxes.
inline constexpr const char* EmptyInputMessage = "Въведете текст или URL адрес в полето!";
inline constexpr const char* ReadyMessage = "QR - КОДА Е ГОТОВ!";
inline constexpr const char* RequestFailedMessage = "Приложението не може да се свърже с Google API!";
inline constexpr const char* AnswerUnusableMessage = "Приложението не може да извлече image data";
inline constexpr const char* PrintDoneMessage = "Принтирането завърши!";

// The status log's lines, each followed by its value.
inline constexpr const char* LogPostUrl = "URL to post to: ";
inline constexpr const char* LogPostData = "Generate POST data: ";
inline constexpr const char* LogMimeType = "HTTP MimeType: ";
inline constexpr const char* LogStatus = "QR code status: ";

// The save dialog, and the name it proposes: the prefix, the count of
// generated codes, the extension.
inline constexpr const char* ProposedNamePrefix = "QR";
inline constexpr const char* ProposedNameExtension = ".png";
inline constexpr const char* SaveDialogFileName = "QR1.png";
inline constexpr const char* SaveDialogFilter = "PNG Image (*.png)|*.png";
inline constexpr const char* SaveDialogTitle = "qr";

// The help text's file, looked for in the current directory.
inline constexpr const char* HelpFileName = "ReadMe.txt";

// The code picture's menu, and the tooltips that name the keys.
inline constexpr const char* CopyPictureCaption = "Копирай изображението";
inline constexpr const char* PictureHint =
    "Десен бутон: копиране на кода. Плъзнете кода, за да го пуснете като PNG файл.";
inline constexpr const char* GenerateHint = "Генерира QR кода (Ctrl+Enter)";
inline constexpr const char* SaveHint = "Записва кода като PNG файл (Ctrl+S)";
inline constexpr const char* PrintHint = "Отпечатва кода (Ctrl+P)";
inline constexpr const char* HelpHint = "Как се четат QR кодове (F1)";
