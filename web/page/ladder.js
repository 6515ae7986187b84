// The ladder diagram: one lane per endpoint in order of first appearance, one arrow per message in
// time order. Only the rows in view exist in the document, so thousands of messages scroll
// smoothly. Every text goes in as textContent: it came from the network.

const ROW = 30;
const LANE = 250;
const LEFT = 90; // room for the time column
const OVERSCAN = 20;

export class Ladder {
  constructor(scroller, rowsBox, lanesBox, onOpen) {
    this.scroller = scroller;
    this.rowsBox = rowsBox;
    this.lanesBox = lanesBox;
    this.onOpen = onOpen;
    this.messages = [];
    this.lanes = new Map();
    this.selected = null;
    this.drawn = new Map(); // index -> element
    this.scheduled = false;
    scroller.addEventListener('scroll', () => this.schedule());
    scroller.addEventListener('scroll', () => {
      this.lanesBox.scrollLeft = this.scroller.scrollLeft;
    });
    window.addEventListener('resize', () => this.schedule());
  }

  clear() {
    this.messages = [];
    this.lanes = new Map();
    this.selected = null;
    this.rowsBox.replaceChildren();
    this.lanesBox.replaceChildren();
    this.drawn = new Map();
    this.scroller.scrollTop = 0;
  }

  // Appends messages (rows of the search answer) and draws what is in view.
  add(rows, formatTime) {
    this.formatTime = formatTime;
    const before = this.lanes.size;
    for (const row of rows) {
      for (const end of [row.srcAddr, row.dstAddr]) {
        if (!this.lanes.has(end)) this.lanes.set(end, this.lanes.size);
      }
      this.messages.push(row);
    }
    if (this.lanes.size !== before) this.drawLanes();
    const width = LEFT + this.lanes.size * LANE;
    this.rowsBox.style.height = `${this.messages.length * ROW + 10}px`;
    this.rowsBox.style.width = `${width}px`;
    this.draw();
  }

  drawLanes() {
    const heads = [];
    const lines = [];
    for (const [end, index] of this.lanes) {
      const head = document.createElement('div');
      head.className = 'lane-head';
      head.textContent = end;
      head.title = end;
      head.style.left = `${LEFT + index * LANE + 5}px`;
      heads.push(head);
      const line = document.createElement('div');
      line.className = 'lane-line';
      line.style.left = `${this.laneX(index)}px`;
      lines.push(line);
    }
    const spacer = document.createElement('div');
    spacer.style.width = `${LEFT + this.lanes.size * LANE}px`;
    spacer.style.height = '1px';
    this.lanesBox.replaceChildren(spacer, ...heads);
    for (const element of this.drawn.values()) element.remove();
    this.drawn = new Map();
    this.rowsBox.replaceChildren(...lines);
  }

  laneX(index) {
    return LEFT + index * LANE + LANE / 2;
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      this.draw();
    });
  }

  // Keeps the document's arrows to the rows in view and a margin around them.
  draw() {
    const first = Math.max(0, Math.floor(this.scroller.scrollTop / ROW) - OVERSCAN);
    const last = Math.min(this.messages.length,
      Math.ceil((this.scroller.scrollTop + this.scroller.clientHeight) / ROW) + OVERSCAN);
    for (const [index, element] of this.drawn) {
      if (index < first || index >= last) {
        element.remove();
        this.drawn.delete(index);
      }
    }
    const fragment = document.createDocumentFragment();
    for (let index = first; index < last; index++) {
      if (!this.drawn.has(index)) {
        const element = this.arrow(index);
        this.drawn.set(index, element);
        fragment.append(element);
      }
    }
    this.rowsBox.append(fragment);
  }

  arrow(index) {
    const row = this.messages[index];
    const from = this.laneX(this.lanes.get(row.srcAddr));
    const to = this.laneX(this.lanes.get(row.dstAddr));
    const box = document.createElement('div');
    const protocolClass = row.protocol === 'HTTP/2' ? 'HTTP2' : row.protocol;
    const direction = to > from ? 'right' : (to < from ? 'left' : 'self');
    box.className = `row-box`;
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = this.formatTime(row.timestamp);
    time.style.top = `${index * ROW}px`;
    const arrow = document.createElement('div');
    arrow.className = `arrow ${direction} proto-${protocolClass}`;
    arrow.dataset.id = String(row.id);
    arrow.style.top = `${index * ROW}px`;
    arrow.style.left = `${Math.min(from, to)}px`;
    arrow.style.width = `${Math.max(Math.abs(to - from), 40)}px`;
    arrow.title = `${row.summary}\n${row.protocol} ${row.srcAddr} → ${row.dstAddr}`;
    const line = document.createElement('div');
    line.className = 'line';
    const head = document.createElement('div');
    head.className = 'head';
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = row.summary;
    arrow.append(line, head, label);
    if (this.selected === row.id) arrow.classList.add('selected');
    arrow.addEventListener('click', () => this.select(row.id));
    box.append(time, arrow);
    return box;
  }

  select(id) {
    this.selected = id;
    for (const element of this.rowsBox.querySelectorAll('.arrow.selected')) {
      element.classList.remove('selected');
    }
    const chosen = this.rowsBox.querySelector(`.arrow[data-id="${Number(id)}"]`);
    if (chosen) chosen.classList.add('selected');
    this.onOpen(id);
  }
}
