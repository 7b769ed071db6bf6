// Compiles the uic output of ui_virtual_camera.ui once under Lumora's warning flags, so that a
// change to the form that breaks the generated code fails in this library, not in its users.
#include "ui_ui_virtual_camera.h"
