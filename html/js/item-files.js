// The files behind one entry of the scan's result, asked of the program a
// page at a time: it walks the item once and keeps the list until the next
// scan or cleaning, so "Show more" is a quick slice. The recycle bin answers
// with its entries: the path each had, and when it was deleted.
import { call, has, listen } from './host.js';
import { toBig } from './format.js';

const CALLBACK = 'cacheItemFilesCbk';
export const PAGE_SIZE = 100;

const waiting = new Map();   // tag → resolve
let lastTag = 0;

listen({
    [CALLBACK](tag, page) {
        const resolve = waiting.get(Number(tag));
        if (!resolve)
            return;
        waiting.delete(Number(tag));
        resolve(fromProgram(page));
    },
});

function fromProgram(page) {
    if (!page || typeof page !== 'object')
        return { ok: false, error: 'failed' };
    if (page.error)
        return { ok: false, error: String(page.error) };
    return {
        ok: true,
        total: toBig(page.total ?? '0'),
        totalBytes: toBig(page.totalBytes ?? '0'),
        listed: Number(page.listed ?? 0),
        offset: Number(page.offset ?? 0),
        more: page.more === true,
        isBin: page.isBin === true,
        problems: Array.isArray(page.problems) ? page.problems.map(String) : [],
        files: (Array.isArray(page.files) ? page.files : []).map((file) => ({
            path: String(file?.path ?? ''),
            size: toBig(file?.size ?? '0'),
            deletedAt: typeof file?.deletedAt === 'number' ? new Date(file.deletedAt * 1000) : null,
        })),
    };
}

// The files the report itself carried (log items), when the program offers
// no paging: the same answer, sliced here.
function fromReport(node, offset, count) {
    const files = node.files ?? [];
    const slice = files.slice(offset, offset + count);
    return Promise.resolve({
        ok: true,
        total: BigInt(files.length),
        totalBytes: files.reduce((sum, file) => sum + file.size, 0n),
        listed: files.length,
        offset,
        more: offset + slice.length < files.length,
        isBin: false,
        problems: [],
        files: slice.map((file) => ({ path: file.name, size: file.size, deletedAt: null })),
    });
}

// Whether this entry can show its files at all.
export function canList(node) {
    return has('cacheItemFiles') || (node.files?.length ?? 0) > 0;
}

// One page of the node's files (an item, or a program reported without
// items: the recycle bin). Resolves to { ok: true, total, totalBytes,
// listed, offset, more, isBin, problems, files: [{ path, size, deletedAt }] }
// or { ok: false, error } ('noSuchItem', 'binUnreadable', 'failed').
export function fetchFiles(node, offset, count = PAGE_SIZE) {
    if (!has('cacheItemFiles'))
        return fromReport(node, offset, count);
    const program = node.kind === 'item' ? node.program : node;
    const itemId = node.kind === 'item' ? node.id : '0';
    const tag = ++lastTag;
    return new Promise((resolve) => {
        waiting.set(tag, resolve);
        const answer = call('cacheItemFiles', program.group.id, program.id, itemId, offset, count, tag);
        if (!answer.ok || answer.value !== true) {
            waiting.delete(tag);
            resolve({ ok: false, error: 'failed' });
        }
    });
}
