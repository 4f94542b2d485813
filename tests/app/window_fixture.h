// The window under test: made in a folder of its own that is the working
// directory (where it looks for ReadMe.txt), with a UI host that records
// every box and answers every dialog, so nothing blocks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include "app/mainform.h"
#include "app/resources.h"
#include "app/settings.h"
#include "png/picture/pngimage.h"
#include "ui/recording_host.h"

namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        folder = fs::temp_directory_path() /
                 ("qr_window_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(folder);
        previousFolder = fs::current_path();
        fs::current_path(folder);
        SetScreenResolution(96, 96);
        ::unsetenv(ChartServiceUrlVariable);
    }

    void TearDown() override
    {
        form.reset();
        ::unsetenv(ChartServiceUrlVariable);
        fs::current_path(previousFolder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder);
    }

    void WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    // The window, made on first use.
    TfrmMain& Window()
    {
        if (!form) form = std::make_unique<TfrmMain>();
        return *form;
    }

    // The window becomes the active one, as when it is first shown.
    void Activate()
    {
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&Window(), &activate);
    }

    void Type(const std::string& text)
    {
        Window().textText->SetText(text);
    }

    void PointAt(const std::string& url)
    {
        ::setenv(ChartServiceUrlVariable, url.c_str(), 1);
    }

    std::string HelpText() const
    {
        std::string text;
        for (const std::string& line : HelpTextLines()) {
            if (!text.empty()) text += "\r\n";
            text += line;
        }
        return text;
    }

    // The class of the graphic imgQR shows.
    std::string ShownClass()
    {
        TGraphic* graphic = Window().imgQR->Picture()->Graphic();
        return graphic != nullptr ? graphic->ClassName() : "";
    }

    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        const TMemoLines& log = *Window().statusMemo->Lines();
        for (int i = 0; i < log.Count(); ++i) lines.push_back(log[i]);
        return lines;
    }

    TRecordingUiHost host;
    fs::path folder;
    fs::path previousFolder;
    std::unique_ptr<TfrmMain> form;
};

// A PNG picture as a chart service answers: a grey image of the size given.
// Deflate level 0 stores the rows as they are, so the file is about as large
// as its pixels.
inline std::string PngBytes(int width, int height, std::uint8_t deflateLevel = 7)
{
    TPNGObject png;
    png.CreateBlank(0, 8, width, height);
    png.SetDeflateLevel(deflateLevel);
    TMemoryStream stream;
    png.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// A whole HTTP answer around a body.
inline std::string HttpAnswer(const std::string& status, const std::string& contentType, const std::string& body)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}
