// WebKitGTK's media pipeline plays only http(s) and blob: addresses: an audio
// or video source on the application's own scheme fails with
// MEDIA_ERR_SRC_NOT_SUPPORTED. This script runs in every page before the
// page's own scripts; it fetches such sources from the scheme and gives the
// element a blob: URL of the same bytes. Pages set, read and play sources as usual.
(() => {
  'use strict';
  const localScheme = 'slatewise:';
  const mediaProto = HTMLMediaElement.prototype;
  const sourceProto = HTMLSourceElement.prototype;
  const mediaSrc = Object.getOwnPropertyDescriptor(mediaProto, 'src');
  const sourceSrc = Object.getOwnPropertyDescriptor(sourceProto, 'src');
  const nativeSetAttribute = Element.prototype.setAttribute;
  const nativeRemoveAttribute = Element.prototype.removeAttribute;
  const nativePlay = mediaProto.play;
  const NativeAudio = window.Audio;

  // element -> { address, blobUrl, ready }
  const adopted = new WeakMap();

  // WebKitGTK 2.50 with GStreamer 1.22 can freeze a page for good when it is left while a media
  // pipeline is starting up (a streaming thread waits for the main thread, which waits for that
  // thread's stream lock). So an element loads nothing before it is played unless the page asks
  // for preloading: a page that only holds its sounds never has a pipeline to tear down.
  const lazy = (element) => {
    const media = element instanceof HTMLSourceElement ? element.parentElement : element;
    if (media instanceof HTMLMediaElement && !media.hasAttribute('preload')) nativeSetAttribute.call(media, 'preload', 'none');
  };

  const resolve = (address) => {
    try { return new URL(address, document.baseURI); } catch { return null; }
  };
  const isLocal = (address) => resolve(address)?.protocol === localScheme;
  const realSetter = (element) => (element instanceof HTMLSourceElement ? sourceSrc : mediaSrc).set;

  function release(element) {
    const entry = adopted.get(element);
    if (entry?.blobUrl) URL.revokeObjectURL(entry.blobUrl);
    adopted.delete(element);
  }

  function adopt(element, address) {
    release(element);
    const entry = { address: String(address), blobUrl: null, ready: null };
    adopted.set(element, entry);
    // Leave the element nothing to fail on while the bytes are fetched.
    nativeRemoveAttribute.call(element, 'src');
    const setReal = (value) => realSetter(element).call(element, value);
    entry.ready = fetch(resolve(address))
      .then((response) => {
        if (!response.ok) throw new Error(`status ${response.status}`);
        return response.blob();
      })
      .then((blob) => {
        if (adopted.get(element) !== entry) return;  // superseded by a later source
        entry.blobUrl = URL.createObjectURL(blob);
        setReal(entry.blobUrl);
        const media = element instanceof HTMLSourceElement ? element.parentElement : null;
        if (media instanceof HTMLMediaElement && media.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) media.load();
      })
      .catch(() => {
        // Let the element fail on the original address and report its own error.
        if (adopted.get(element) !== entry) return;
        entry.failed = true;
        setReal(entry.address);
      });
  }

  function assign(element, value) {
    lazy(element);
    if (isLocal(String(value))) {
      adopt(element, value);
    } else {
      release(element);
      realSetter(element).call(element, value);
    }
  }

  for (const [proto, native] of [[mediaProto, mediaSrc], [sourceProto, sourceSrc]]) {
    Object.defineProperty(proto, 'src', {
      configurable: true,
      enumerable: true,
      get() {
        const entry = adopted.get(this);
        return entry ? resolve(entry.address).href : native.get.call(this);
      },
      set(value) { assign(this, value); },
    });
  }

  Element.prototype.setAttribute = function setAttribute(name, value) {
    if ((this instanceof HTMLMediaElement || this instanceof HTMLSourceElement) && String(name).toLowerCase() === 'src') {
      assign(this, value);
      return;
    }
    return nativeSetAttribute.call(this, name, value);
  };

  // A play() while the element's own or a <source> child's bytes are still
  // being fetched waits for them.
  mediaProto.play = function play() {
    const pending = [this, ...this.querySelectorAll('source')]
      .map((element) => adopted.get(element))
      .filter((entry) => entry && !entry.blobUrl)
      .map((entry) => entry.ready);
    if (pending.length) return Promise.all(pending).then(() => nativePlay.call(this));
    return nativePlay.call(this);
  };

  // new Audio(address) sets its source natively; route it through the setter.
  function Audio(address) {
    const element = new NativeAudio();
    nativeSetAttribute.call(element, 'preload', 'none');  // the constructor's own "auto" is no request
    if (address !== undefined) element.src = address;
    return element;
  }
  Audio.prototype = NativeAudio.prototype;
  window.Audio = Audio;

  // Sources written in the markup.
  const adoptMarkup = (node) => {
    if (!(node instanceof HTMLMediaElement || node instanceof HTMLSourceElement) || adopted.has(node)) return;
    lazy(node);
    const address = node.getAttribute('src');
    if (address !== null && isLocal(address)) adopt(node, address);
  };
  // A source written in markup starts loading, and fails, before it can be
  // adopted; that stale failure is not reported to the page.
  window.addEventListener('error', (event) => {
    const entry = adopted.get(event.target);
    if (entry && !entry.blobUrl && !entry.failed) event.stopImmediatePropagation();
  }, true);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        adoptMarkup(node);
        node.querySelectorAll?.('audio, video, source').forEach(adoptMarkup);
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();
