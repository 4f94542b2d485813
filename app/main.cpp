// Program start: the application object, its title, the one window, and the
// message loop until that window closes.
#include "app/mainform.h"
#include "app/settings.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    Application->CreateForm(frmMain);
    Application->Run();
    return 0;
}
