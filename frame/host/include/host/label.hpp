#pragma once
// The library label: the one word that begins the fault layer's texts, context names and report
// origins. A macro, so that texts can be joined to it at compile time.

#define FRAME_LABEL "zub"
