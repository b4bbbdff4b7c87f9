// Stand-ins for window members that other units define. Each unit deletes
// its entry here when it brings its own definition (a duplicate symbol at
// link time points here).
#include "app/UpdateMain.h"

// The sequencer (search and identification): passes everything on.
TEventRecord TUpdateForm::UpdateHandler(TEvents*, TEventRecord event) { return event; }

// Data notifications of the ports (command protocol).
void TUpdateForm::HandleMessage(uint32_t, uintptr_t, intptr_t) {}

void TUpdateForm::SetInstrumentClock(bool) {}

void TUpdateForm::SpeedButton1Click(ui::TComponent*) {}

// Manual programming from the menu (flows).
void TUpdateForm::TG780xProgrammingClick(ui::TComponent* sender)
{
    if (sender)
        sender->Enabled = false;
}

void TUpdateForm::LabXXXClick(ui::TComponent* sender)
{
    if (sender)
        sender->Enabled = false;
}
