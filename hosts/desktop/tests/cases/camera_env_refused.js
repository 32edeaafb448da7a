// env: VUVOZI_MAX_FRAMES=1
// env: VUVOZI_CAMERA=1,2,3;4,5
// env: VUVOZI_VIEW=Top
// expect: [desktop] WARNING: ignoring VUVOZI_CAMERA='1,2,3;4,5' (want ex,ey,ez;tx,ty,tz[;fov])
// expect: [desktop] WARNING: ignoring VUVOZI_VIEW='Top' (want iso|top|front|side|back[;fov])
// expect: [server] stopping after 1 frames
