// env: VUVOZI_MAX_FRAMES=1
// expect: [DEBUG] a 5
// expect: [DEBUG] dbg
// expect: [INFO] info true
// expect: [WARN] warn null undefined
// expect: [ERROR] Error: e
// expect-re: ^  global code@main\.js:\d+
// expect: [DEBUG] after
// reject-line: [DEBUG] 
console.log();
console.log('a', 5);
console.debug('dbg');
console.info('info', true);
console.warn('warn', null, undefined);
console.error(new Error('e'));
console.log('after');
