// env: VUVOZI_MAX_FRAMES=3x
// expect: [desktop] WARNING: reading VUVOZI_MAX_FRAMES='3x' as 3 (want a whole number of frames)
// expect: [server] stopping after 3 frames
