// One message opened: its trace context, the decoded tree (folded, searchable) or the HTTP/2
// fields and payload, and a hex view of the raw packet. Texts go in as textContent only.

const $ = (id) => document.getElementById(id);

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.append(td);
}

function bytesOf(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Bytes a text shows as nothing or as a box (an IMSI's padding, control characters) as \xNN.
export function visible(text) {
  return text.replace(/[\u0000-\u001f\u007f]/g,
    (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

export function hexDump(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const chunk = bytes.subarray(at, at + 16);
    const hex = Array.from(chunk, (b) => b.toString(16).padStart(2, '0')).join(' ');
    const text = Array.from(chunk, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.'))
      .join('');
    lines.push(`${at.toString(16).padStart(4, '0')}  ${hex.padEnd(47)}  ${text}`);
  }
  return lines.join('\n');
}

function treeNode(node) {
  if (!node.children || node.children.length === 0) {
    const leaf = document.createElement('div');
    leaf.className = 'leaf';
    leaf.textContent = node.show;
    leaf.title = node.name;
    return leaf;
  }
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  summary.textContent = node.show;
  summary.title = node.name;
  details.append(summary);
  for (const child of node.children) details.append(treeNode(child));
  return details;
}

// Shows the nodes whose text or field name holds the query, with their ancestors opened.
function filterTree(root, query) {
  const needle = query.trim().toLowerCase();
  const visit = (element) => {
    const isLeaf = element.classList.contains('leaf');
    const own = isLeaf ? element : element.querySelector(':scope > summary');
    const text = `${own.textContent} ${own.title}`.toLowerCase();
    const self = needle !== '' && text.includes(needle);
    let below = false;
    if (!isLeaf) {
      for (const child of element.children) {
        if (child.tagName !== 'SUMMARY' && visit(child)) below = true;
      }
    }
    element.classList.toggle('match', self);
    element.classList.toggle('hidden', needle !== '' && !self && !below);
    if (!isLeaf && needle !== '') element.open = below;
    return self || below;
  };
  for (const child of root.children) visit(child);
}

export class MessageView {
  constructor(api) {
    this.api = api;
    this.request = 0;
    $('tree-search').addEventListener('input', (event) => filterTree($('tree'), event.target.value));
  }

  async open(id) {
    const request = ++this.request;
    $('message').hidden = false;
    $('message-title').textContent = `Message ${id}`;
    $('decoded-note').textContent = 'Decoding…';
    $('decoded-note').className = '';
    $('tree').replaceChildren();
    $('http2-fields').hidden = true;
    $('http2-data').hidden = true;
    const [record, decoded] = await Promise.all([
      this.api(`/api/traces/${encodeURIComponent(id)}`),
      this.api(`/api/traces/${encodeURIComponent(id)}/decoded`).catch((error) => ({ error })),
    ]);
    if (request !== this.request) return; // another message was opened meanwhile
    this.showRecord(record);
    if (decoded.error) {
      $('decoded-note').textContent = `Not decoded: ${decoded.error.message || decoded.error}`;
      $('decoded-note').className = 'warn';
    } else {
      this.showDecoded(decoded);
    }
  }

  showRecord(record) {
    $('message-title').textContent = `${record.summary} (${record.protocol})`;
    const table = $('message-context');
    table.replaceChildren();
    for (const key of ['id', 'taskID', 'imsi', 'msisdn', 'srcAddr', 'dstAddr', 'ifType', 'msgType',
      'msgDirect', 'length', 'timestamp']) {
      const row = table.insertRow();
      cell(row, key);
      cell(row, visible(String(record[key])));
    }
    $('hex').textContent = hexDump(bytesOf(record.rawMsg));
  }

  showDecoded(decoded) {
    const note = $('decoded-note');
    note.textContent = '';
    note.className = '';
    $('tree-search').hidden = !decoded.tree;
    if (decoded.tree) {
      $('tree').replaceChildren(...decoded.tree.map(treeNode));
      filterTree($('tree'), $('tree-search').value);
      return;
    }
    if (decoded.protocol !== 'HTTP/2') {
      note.textContent = 'No decoder for this message.';
      return;
    }
    const body = $('http2-fields').tBodies[0];
    body.replaceChildren();
    for (const field of decoded.fields) {
      const row = body.insertRow();
      cell(row, field.name);
      cell(row, field.value);
    }
    $('http2-fields').hidden = decoded.fields.length === 0;
    const frames = decoded.frames.map((f) => `${f.type} (stream ${f.stream})`).join(', ');
    if (!decoded.hasHeaders) {
      note.textContent = `No header block the table follows. Frames: ${frames || 'none'}`;
    } else if (!decoded.decoded) {
      note.textContent = 'The header block does not decode.';
      note.className = 'warn';
    } else if (decoded.complete) {
      note.textContent = `All header fields (table rebuilt from ${decoded.rebuiltFrom} earlier messages).`;
    } else {
      const missing = decoded.cutShort ? 'some fields after an unknown table entry'
        : `${decoded.unresolved} field(s)`;
      note.textContent = `Incomplete: ${missing} could not be resolved from the stored messages.`;
      note.className = 'warn';
    }
    $('http2-data').textContent = decoded.data;
    $('http2-data').hidden = decoded.data === '';
  }
}
