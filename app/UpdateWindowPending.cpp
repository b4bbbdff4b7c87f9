// Stand-ins for window members that other units define. Each unit deletes
// its entry here when it brings its own definition (a duplicate symbol at
// link time points here).
#include "app/UpdateMain.h"
