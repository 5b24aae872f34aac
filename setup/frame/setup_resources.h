#pragma once

// Registers the images compiled into the static library; the linker would otherwise drop them.
void initSetupResources();
