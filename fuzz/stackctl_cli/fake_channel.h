// The channel that stackctl's openSocket hands out inside the fuzz target.
#pragma once

// Every later openSocket returns fd (-1: opening fails).
void fake_channel_set(int fd);
