// env: VUVOZI_MAX_FRAMES=1
// env: VUVOZI_WINDOW_SIZE=8193x600
// expect: [server] WARNING: ignoring VUVOZI_WINDOW_SIZE='8193x600' (want WxH, 64..8192)
// expect: [server] stopping after 1 frames
