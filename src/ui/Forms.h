// Forms: the program's four windows by the names the program gives them (Form1, Debug, ConfigF,
// AboutBox). app::createForms sets them and app::destroyForms clears them; the main routine and
// the tests reach the windows through them.
//
// No window includes this header: a window knows another only through what createForms handed
// it (the controller, the debugger window, the dialogs), so that no window reads another's
// variables. tests/unit/include_edges_test.cpp checks it.
#pragma once

class TForm1;
class TDebug;
class TConfigF;
class TAboutBox;

extern TForm1* Form1;
extern TDebug* Debug;
extern TConfigF* ConfigF;
extern TAboutBox* AboutBox;
