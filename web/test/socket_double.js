// A socket double: the test delivers frames; `sent` and `closed` record what the page did.
export class FakeSocket extends EventTarget {
  static last = null;
  constructor(url, protocols) {
    super();
    this.url = url;
    this.protocols = protocols;
    this.sent = [];
    this.closed = false;
    FakeSocket.last = this;
    setImmediate(() => this.dispatchEvent(new Event(FakeSocket.fails ? 'error' : 'open')));
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
  }
  frame(data) {
    const event = new Event('message');
    event.data = data;
    this.dispatchEvent(event);
  }
}
