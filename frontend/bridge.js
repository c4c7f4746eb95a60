// Hides how the page reaches the application. The page only ever sees
//   window.quorvane.App.<Method>(...args)  -> Promise of the result
//   window.quorvane.events.on(name, fn)    -> listener for an application event
//   window.quorvane.shell.<Op>(...args)    -> Promise, window and desktop operations
// Three transports carry the same JSON envelopes ({"result": ...} or {"error": "text"}):
// the WebKitGTK window shell's script message handler "quorvane" (with reply), the
// WebView2 window shell's chrome.webview messages (replies matched by id, events as
// {"event", "payload"}), and loopback HTTP for the browser shell, authorised by the
// token in the URL fragment.
(function () {
  'use strict';

  const METHODS = [
    'SearchFiles', 'GetIcons', 'GetInstantResults', 'GetIndexStatus', 'AskAI', 'ClearAIHistory',
    'RunClipboardAI', 'ResolveWebQuery', 'GetUserLocale', 'GetClipboardItems',
    'PinClipboardItem', 'UnpinClipboardItem', 'DeleteClipboardItem', 'ClearClipboardHistory',
    'ReorderPinnedClipboard', 'RecordLaunch', 'LaunchCommand', 'RunAsAdministrator',
    'ShowFileProperties', 'CheckQuickActionAvailability', 'GetApplications', 'LaunchApplication',
    'GetFilePreview', 'BeginLogin',
    'GetAuthStatus', 'RefreshAuth', 'Logout', 'GetUpdateStatus', 'ToggleWindow', 'IsVisible',
    'SetVisible', 'TakeNotices',
  ];
  const SHELL_OPS = [
    'WindowSetSize', 'WindowShow', 'WindowHide', 'WindowSetAlwaysOnTop', 'Quit',
    'BrowserOpenURL', 'ClipboardSetText', 'WindowGetState', 'Platform', 'ShellLog',
    'WindowStartDrag',
  ];
  const EVENTS = [
    'hotkey-show', 'index-progress', 'auth-updated', 'clipboard-updated', 'notice', 'applications-updated',
  ];

  const listeners = new Map();

  function emit(name, payload) {
    const fns = listeners.get(name);
    if (!fns) return;
    for (const fn of Array.from(fns)) {
      try {
        fn(payload === undefined ? null : payload);
      } catch (err) {
        console.error('Event listener failed:', name, err);
      }
    }
  }

  // A reply is the envelope object, or its JSON text when the host prefers strings.
  function unwrap(reply) {
    let envelope = reply;
    if (typeof envelope === 'string') {
      try {
        envelope = JSON.parse(envelope);
      } catch (_) {
        throw new Error('bridge: malformed reply');
      }
    }
    if (envelope === null || typeof envelope !== 'object') return null;
    if (Object.prototype.hasOwnProperty.call(envelope, 'error') && envelope.error !== null &&
        envelope.error !== undefined) {
      throw new Error(String(envelope.error));
    }
    return envelope.result === undefined ? null : envelope.result;
  }

  function windowTransport(handler) {
    return {
      kind: 'window',
      call(method, args) {
        return Promise.resolve(handler.postMessage({ kind: 'call', method, args })).then(unwrap);
      },
      shell(op, args) {
        return Promise.resolve(handler.postMessage({ kind: 'shell', op, args })).then(unwrap);
      },
    };
  }

  function webviewTransport(webview) {
    let nextId = 1;
    const pending = new Map();
    webview.addEventListener('message', (event) => {
      const message = event.data;
      if (message === null || typeof message !== 'object') return;
      if (typeof message.event === 'string') {
        emit(message.event, message.payload);
        return;
      }
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      try {
        waiting.resolve(unwrap(message));
      } catch (err) {
        waiting.reject(err);
      }
    });
    function send(body) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        webview.postMessage(Object.assign({ id }, body));
      });
    }
    return {
      kind: 'window',
      call: (method, args) => send({ kind: 'call', method, args }),
      shell: (op, args) => send({ kind: 'shell', op, args }),
    };
  }

  function readToken() {
    const match = /(?:^#|&)token=([0-9A-Za-z]+)/.exec(window.location.hash || '');
    if (match) {
      try {
        window.sessionStorage.setItem('quorvane-token', match[1]);
      } catch (_) { /* storage may be disabled; the fragment still holds it */ }
      return match[1];
    }
    try {
      return window.sessionStorage.getItem('quorvane-token') || '';
    } catch (_) {
      return '';
    }
  }

  function browserTransport() {
    const token = readToken();
    async function post(path, body) {
      const response = await fetch(path, {
        method: 'POST',
        headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        cache: 'no-store',
        credentials: 'omit',
      });
      if (!response.ok) {
        throw new Error(`bridge: ${body.method || body.op} answered HTTP ${response.status}`);
      }
      return unwrap(await response.json());
    }
    const source = new EventSource('/bridge/events?token=' + encodeURIComponent(token));
    for (const name of EVENTS) {
      source.addEventListener(name, (event) => {
        let payload = null;
        try {
          payload = JSON.parse(event.data);
        } catch (_) {
          console.error('Event payload is not JSON:', name);
          return;
        }
        emit(name, payload);
      });
    }
    return {
      kind: 'browser',
      call: (method, args) => post('/bridge/call', { method, args }),
      shell: (op, args) => post('/bridge/shell', { op, args }),
    };
  }

  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.quorvane;
  const webview = window.chrome && window.chrome.webview;
  const transport = handler ? windowTransport(handler) : webview ? webviewTransport(webview) : browserTransport();

  const App = {};
  for (const method of METHODS) {
    App[method] = (...args) => transport.call(method, args);
  }
  const shell = { kind: transport.kind };
  for (const op of SHELL_OPS) {
    shell[op] = (...args) => transport.shell(op, args);
  }

  const events = {
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name).delete(fn);
    },
  };

  Object.defineProperty(window, 'quorvane', {
    value: Object.freeze({
      App: Object.freeze(App),
      shell: Object.freeze(shell),
      events: Object.freeze(events),
      // The window shell delivers events by evaluating this hook.
      __emit: emit,
    }),
    writable: false,
    configurable: false,
  });
})();
