// The kinds of picture a terminal shows, as its answers tell (answers.h) and
// the pixel encoders draw (pixels.h): character cells, kitty graphics, sixel.
#pragma once

enum pixkind { pixnone, pixkitty, pixsixel };
