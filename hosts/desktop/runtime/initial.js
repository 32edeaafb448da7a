// Start-up script: runs the application named on the command line, a local app.js or an http(s)
// URL. A URL is fetched with the "fallback" cache mode, so an application that started once also
// starts when its server cannot be reached.
(function () {
  // Plain string scans rather than regular expressions: the first expression compiled costs a
  // start-up as much as the rest of this script.
  function asciiLetter(c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }

  // Whether s starts with prefix (lower-case ASCII), ASCII letters matched in either case.
  function startsWithNoCase(s, prefix) {
    if (s.length < prefix.length) return false;
    for (var i = 0; i < prefix.length; i++) {
      var c = s.charCodeAt(i), p = prefix.charCodeAt(i);
      if (c !== p && !(asciiLetter(p) && c === p - 32)) return false;
    }
    return true;
  }

  // Log lines never show a URL's credentials, query or fragment, which may carry tokens: in
  // "scheme://userinfo@rest" the part before the last "@" ahead of the first "/", "?" or "#"
  // becomes "***", and so do a non-empty query (after the first "?" ahead of any "#") and a
  // non-empty fragment (after the first "#"), as the host's own log lines show them.
  function redact(s) {
    var colon = s.indexOf(':');
    if (colon < 1 || s.substr(colon, 3) !== '://') return s;
    for (var i = 0; i < colon; i++) {
      var c = s.charCodeAt(i);
      var digitOrMark = (c >= 48 && c <= 57) || c === 43 || c === 45 || c === 46;
      if (!(asciiLetter(c) || (i > 0 && digitOrMark))) return s;
    }
    var from = colon + 3, end = from;
    while (end < s.length && '/?#'.indexOf(s.charAt(end)) < 0) end++;
    var at = s.lastIndexOf('@', end - 1);
    var shown = at < from ? s : s.slice(0, from) + '***@' + s.slice(at + 1);
    var query = -1, hash = -1;
    for (var j = from; j < shown.length && hash < 0; j++) {
      var ch = shown.charAt(j);
      if (ch === '#') hash = j;
      else if (ch === '?' && query < 0) query = j;
    }
    var rest = hash < 0 ? '' : hash + 1 < shown.length ? '#***' : '#';
    var body = hash < 0 ? shown : shown.slice(0, hash);
    if (query >= 0 && query + 1 < body.length) body = body.slice(0, query + 1) + '***';
    return body + rest;
  }

  var arg = typeof _vuvoziApp !== 'undefined' && _vuvoziApp.getArgv ? _vuvoziApp.getArgv() : '';
  // Only a "scheme://" argument can hold credentials or be a URL: a plain path compiles neither scan.
  var text = String(arg), schemed = text.indexOf('://') >= 0;
  var shown = schemed ? redact(text) : text;
  console.info('[boot] initial.js started, launch arg: \'' + shown + '\'');
  if (!arg) return;
  if (typeof _vuvoziFetch === 'undefined') {
    console.error('[boot] no fetch service: cannot load \'' + shown + '\'');
    return;
  }

  function fail(message) { console.error('[boot] ' + message); }

  // run logs its SDK refusals itself ("run refused: ..."); everything else it reports only here.
  function runFailed(message) {
    if (String(message).indexOf('This app was built with ') !== 0) fail(message);
  }

  function start(id) {
    if (_vuvoziApp.run) {
      _vuvoziApp.run(id, runFailed, '', arg);
      return;
    }
    // Until application worlds exist the bundle runs in the boot context.
    (0, eval)(_vuvoziFetch.toText(id));
  }

  if (schemed && (startsWithNoCase(text, 'http://') || startsWithNoCase(text, 'https://'))) {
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
    fail('app not found: \'' + shown + '\'');
    return;
  }
  start(id);
})();
