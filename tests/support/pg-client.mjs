// A minimal PostgreSQL client over a unix socket, for tests only: trust authentication, one
// connection per call, the extended protocol when there are parameters ($1, $2, ...).
// Values come back typed for the common types (booleans, integers, floats, numeric, json);
// everything else as text. Errors reject with an Error carrying `code` (the SQLSTATE).
import net from 'node:net';

const TYPE_PARSERS = {
  16: (v) => v === 't',                       // bool
  20: (v) => Number(v), 21: Number, 23: Number, // int8, int2, int4
  700: Number, 701: Number, 1700: Number,      // float4, float8, numeric
  114: JSON.parse, 3802: JSON.parse,           // json, jsonb
};

function cstring(text) {
  return Buffer.concat([Buffer.from(text, 'utf8'), Buffer.from([0])]);
}

function message(type, ...parts) {
  const body = Buffer.concat(parts);
  const header = Buffer.alloc(type ? 5 : 4);
  if (type) {
    header.write(type, 0, 'latin1');
    header.writeInt32BE(body.length + 4, 1);
  } else {
    header.writeInt32BE(body.length + 4, 0);
  }
  return Buffer.concat([header, body]);
}

function int16(n) { const b = Buffer.alloc(2); b.writeInt16BE(n); return b; }
function int32(n) { const b = Buffer.alloc(4); b.writeInt32BE(n); return b; }

function encodeParam(value) {
  if (value === null || value === undefined) return int32(-1);
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value);
  const bytes = Buffer.from(text, 'utf8');
  return Buffer.concat([int32(bytes.length), bytes]);
}

function parseError(body) {
  const fields = {};
  let at = 0;
  while (at < body.length && body[at] !== 0) {
    const code = String.fromCharCode(body[at]);
    const end = body.indexOf(0, at + 1);
    fields[code] = body.toString('utf8', at + 1, end);
    at = end + 1;
  }
  const error = new Error(fields.M || 'database error');
  error.code = fields.C;
  error.detail = fields.D;
  return error;
}

/** Runs `text` (with `params` bound to $1..$n) and resolves to the rows of its last result. */
export function query({ socketDir, port = 5432, user = 'postgres', database = 'postgres' }, text, params = []) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection({ path: `${socketDir}/.s.PGSQL.${port}` });
    let pending = Buffer.alloc(0);
    let columns = [];
    let rows = [];
    let result = [];
    let failure = null;
    let settled = false;
    const finish = (error, value) => {
      if (settled) return;
      settled = true;
      socket.end(message('X'));
      error ? reject(error) : resolve(value);
    };

    socket.on('error', (error) => finish(error));
    socket.on('close', () => finish(failure || new Error('database connection closed early')));
    socket.on('connect', () => {
      socket.write(message(null, int32(196608), cstring('user'), cstring(user),
        cstring('database'), cstring(database), Buffer.from([0])));
    });

    const sendQuery = () => {
      if (params.length === 0) {
        socket.write(message('Q', cstring(text)));
        return;
      }
      socket.write(Buffer.concat([
        message('P', cstring(''), cstring(text), int16(0)),
        message('B', cstring(''), cstring(''), int16(0), int16(params.length),
          ...params.map(encodeParam), int16(0)),
        message('D', Buffer.from('P'), cstring('')),
        message('E', cstring(''), int32(0)),
        message('S'),
      ]));
    };

    let ready = 0;
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 5) {
        const type = String.fromCharCode(pending[0]);
        const length = pending.readInt32BE(1);
        if (pending.length < length + 1) break;
        const body = pending.subarray(5, length + 1);
        pending = pending.subarray(length + 1);
        switch (type) {
          case 'R':
            if (body.readInt32BE(0) !== 0) finish(new Error('the test database must use trust authentication'));
            break;
          case 'T': {
            columns = [];
            rows = [];
            let at = 2;
            for (let i = 0; i < body.readInt16BE(0); i++) {
              const end = body.indexOf(0, at);
              const name = body.toString('utf8', at, end);
              const typeOid = body.readInt32BE(end + 7);
              columns.push({ name, parse: TYPE_PARSERS[typeOid] || ((v) => v) });
              at = end + 19;
            }
            break;
          }
          case 'D': {
            const row = {};
            let at = 2;
            columns.forEach((column) => {
              const size = body.readInt32BE(at);
              at += 4;
              if (size < 0) { row[column.name] = null; return; }
              row[column.name] = column.parse(body.toString('utf8', at, at + size));
              at += size;
            });
            rows.push(row);
            break;
          }
          case 'C':
            if (columns.length) result = rows;
            columns = [];
            break;
          case 'E':
            failure = failure || parseError(body);
            break;
          case 'Z':
            ready += 1;
            if (ready === 1 && !failure) sendQuery();
            else finish(failure, result);
            break;
          default:
            break; // parameter status, notices, parse/bind completion
        }
      }
    });
  });
}
