// The title a dialog shows: its own, or the one every host gives its kind ("Scegli una
// cartella", "Apri file", "Salva file"), so that a dialog reads the same in the window and in
// the browser (whose page keeps the same three texts).
#pragma once

#include <string>

#include "nembrel_lib/host/host.h"

namespace nembrel::host {

std::string dialog_title(const DialogRequest& request);

}  // namespace nembrel::host
