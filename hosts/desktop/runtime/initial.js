// Start-up script: runs the application named on the command line, a local app.js or an http(s)
// URL. A URL is fetched with the "fallback" cache mode, so an application that started once also
// starts when its server cannot be reached.
(function () {
  var arg = typeof _vuvoziApp !== 'undefined' && _vuvoziApp.getArgv ? _vuvoziApp.getArgv() : '';
  // Log lines never show a URL's credentials.
  var shown = String(arg).replace(/^([a-z][a-z0-9+.-]*:\/\/)[^\/?#]*@/i, '$1***@');
  console.info('[boot] initial.js started, launch arg: \'' + shown + '\'');
  if (!arg) return;
  if (typeof _vuvoziFetch === 'undefined') {
    console.error('[boot] no fetch service: cannot load \'' + arg + '\'');
    return;
  }

  function fail(message) { console.error('[boot] ' + message); }

  function start(id) {
    if (_vuvoziApp.run) {
      _vuvoziApp.run(id, fail, '', arg);
      return;
    }
    // Until application worlds exist the bundle runs in the boot context.
    (0, eval)(_vuvoziFetch.toText(id));
  }

  if (/^https?:\/\//i.test(arg)) {
    _vuvoziFetch.fetch(arg, { cache: 'fallback' }, function (body, status) {
      if (status >= 400) {
        fail('cannot load \'' + shown + '\': status ' + status);
        return;
      }
      start(body.id);
    }, fail);
    return;
  }
  var id = _vuvoziFetch.local(arg);
  if (id < 0) {
    fail('app not found: \'' + arg + '\'');
    return;
  }
  start(id);
})();
