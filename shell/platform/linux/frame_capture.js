// Capture devices are for the main frame alone (permission_requests.cpp), but
// WebKit's permission request does not say which frame asks. So this script,
// run in every frame before the page's own scripts, refuses capture in any
// frame but the top one with the same error a refused request gives.
(() => {
  'use strict';
  if (window === window.top) return;
  const refuse = () => Promise.reject(new DOMException('Capture is not allowed in a frame', 'NotAllowedError'));
  const lock = (target, name, value) =>
    target && name in target && Object.defineProperty(target, name, { value, writable: false, configurable: false });
  lock(window.MediaDevices?.prototype, 'getUserMedia', refuse);
  lock(window.MediaDevices?.prototype, 'getDisplayMedia', refuse);
  // The old callback form answers its error callback.
  lock(Navigator.prototype, 'getUserMedia', (constraints, onSuccess, onError) => {
    refuse().catch((error) => onError?.(error));
  });
})();
