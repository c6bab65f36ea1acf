// Page side of the command bridge, placed into every page before its own
// scripts. The invoke key stays inside this closure: pages get `invoke` only.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.__HANDLER__;
  if (!handler) return;
  // Taken now, before any page script could replace them.
  const post = handler.postMessage.bind(handler);
  const key = "__INVOKE_KEY__";
  const page = window.location.href;
  const NativePromise = Promise;
  const toText = String;

  const invoke = (command, payload) =>
    new NativePromise((resolve, reject) => {
      post({ command: toText(command), payload: payload === undefined ? null : payload, key, page }).then(
        (answer) => (answer && answer.ok ? resolve(answer.value) : reject(answer ? answer.error : undefined)),
        reject);
    });

  Object.defineProperty(window, "__slatewise", {
    value: Object.freeze({ invoke }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
  window.print = () => invoke("plugin:webview|print");
})();
