// env: VUVOZI_MAX_FRAMES=3
// expect: [server] VorPane Server 2.2.8 | launch arg: '' | role: offline
// expect: [DEBUG] from initial.js
// expect: [server] initial.js evaluated
// expect: [server] loop: unthrottled, fixed app dt
// expect: [server] stopping after 3 frames
// expect: [server] shutdown
console.log('from initial.js');
