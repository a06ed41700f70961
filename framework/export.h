#pragma once
// Symbols the host may see. The build hides everything else (-fvisibility=hidden); host-visible
// classes, interfaces and exported functions carry HALVANE_EXPORT.
#define HALVANE_EXPORT __attribute__((visibility("default")))
#define HALVANE_EXPORT_C extern "C" __attribute__((visibility("default")))
