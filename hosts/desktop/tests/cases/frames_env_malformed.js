// env: VUVOZI_MAX_FRAMES=3x
// expect: [desktop] WARNING: ignoring VUVOZI_MAX_FRAMES='3x' (want a whole number of frames; it reads as 3)
// expect: [server] stopping after 3 frames
