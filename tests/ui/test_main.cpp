// Starts the toolkit without a display before the tests run.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/ui/forms.h"

int main(int argc, char** argv)
{
    // Window tests never need a display; CTest sets this too.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle("QR code generator");
    return RUN_ALL_TESTS();
}
