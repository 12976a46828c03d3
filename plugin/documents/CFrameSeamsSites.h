// Fills the frame's site seam; done by itself when the library is loaded.
#pragma once

void InstallSiteSeams();
