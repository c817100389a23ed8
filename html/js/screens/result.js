// The scan's result as a tree the user ticks: group → program → item, each
// with the files behind it on request. Built once per render; ticking only
// patches check boxes and sizes.
import { h, icon } from '../dom.js';
import { formatCount, formatSize } from '../format.js';
import { currentLanguage, languages, locale, t, units } from '../i18n.js';
import { hasLeaves, selectedSize, setTicked, tickState, warnedToTick } from '../report.js';
import { confirmTick } from './tick-warning.js';
import { canList, fetchFiles } from '../item-files.js';

let serial = 0;

function size(bytes) {
    return formatSize(bytes, locale(), units());
}

function deletedOn(date) {
    return t('itemFiles.deleted', { date: new Intl.DateTimeFormat(locale(), { dateStyle: 'medium', timeStyle: 'short' })
        .format(date) });
}

function fileRow(file) {
    return h('li', { class: 'file' },
        h('span', { class: 'file-name', title: file.path }, file.path),
        file.deletedAt && h('span', { class: 'file-date muted' }, deletedOn(file.deletedAt)),
        h('span', { class: 'size' }, size(file.size)));
}

const ERRORS = { noSuchItem: 'itemFiles.ruleGone', binUnreadable: 'itemFiles.binUnreadable', failed: 'itemFiles.failed' };

// The files behind an item (or the recycle bin), asked for when first
// shown and then a page per "Show more"; what is loaded stays while the
// list is hidden. Count and bytes head the list; anything that went wrong
// is said in a line of its own.
function fileList(node) {
    const box = h('div', { class: 'file-list', id: `files-${++serial}`, 'aria-live': 'polite' });
    const status = h('p', { class: 'files-status muted' }, t('itemFiles.loading'));
    const list = h('ul', { class: 'files', 'aria-label': t('itemFiles.listLabel', { name: node.name }) });
    const more = h('button', { class: 'link files-more', type: 'button', hidden: true }, t('itemFiles.more'));
    const notes = h('div', { class: 'files-notes' });
    let loaded = 0;
    box.append(status, list, more, notes);
    list.hidden = true;

    function note(text, warn = false) {
        notes.append(h('p', { class: `files-note${warn ? ' warn' : ' muted'}` }, warn && icon('warn'), text));
    }

    async function load() {
        more.disabled = true;
        const page = await fetchFiles(node, loaded);
        more.disabled = false;
        if (!page.ok) {
            status.textContent = '';
            more.hidden = true;
            note(t(ERRORS[page.error] ?? ERRORS.failed, { name: node.name }), true);
            return;
        }
        const n = Number(page.total);
        status.textContent = t(page.isBin ? 'itemFiles.binSummary' : 'itemFiles.summary',
            { n, count: formatCount(page.total, locale()), size: size(page.totalBytes) });
        list.append(...page.files.map(fileRow));
        loaded += page.files.length;
        list.hidden = loaded === 0;
        more.hidden = !page.more;
        if (loaded === 0 && !notes.childElementCount && page.problems.length === 0)
            note(t('itemFiles.none'));
        if (loaded === page.listed && BigInt(page.listed) < page.total && !page.more)
            note(t('itemFiles.largestOnly', { count: formatCount(page.listed, locale()) }));
        if (page.offset === 0)
            for (const problem of page.problems)
                note(t('itemFiles.notWalked', { problem }), true);
    }
    more.addEventListener('click', load);
    load();
    return box;
}

// The "Show files" control of an item row, or of a program reported
// without items (the recycle bin).
function filesToggle(node) {
    if (!canList(node))
        return null;
    const closedText = () => (node.fileCount != null
        ? t('result.showFiles', { n: Number(node.fileCount), count: formatCount(node.fileCount, locale()) })
        : t('itemFiles.show'));
    const toggle = h('button', { class: 'link files-toggle', type: 'button', 'aria-expanded': 'false' }, closedText());
    let files = null;
    toggle.addEventListener('click', () => {
        if (!files) {
            files = fileList(node);
            toggle.setAttribute('aria-controls', files.id);
            toggle.after(files);
        } else {
            files.hidden = !files.hidden;
        }
        const open = !files.hidden;
        toggle.setAttribute('aria-expanded', String(open));
        toggle.textContent = open ? t('result.hideFiles') : closedText();
    });
    return h('div', { class: 'item-files' }, toggle);
}

export function render(app, actions) {
    const report = app.report;
    const boxes = [];     // [checkbox, node, selected-size element]
    const partial = !report.complete;

    if (report.isEmpty)
        return renderEmpty(report, actions);

    // Ticking asks first when it would select warned items (once per tick:
    // an item the user unticks and ticks again is a new choice, asked again;
    // a tick that was kept asks nothing). A program or group tick asks once
    // for all of them; Cancel leaves every tick as it was.
    let asking = false;
    async function onTick(node, box) {
        // A partly ticked box ticks everything on click, like most trees do.
        const ticking = box.checked;
        const warned = ticking ? warnedToTick(node) : [];
        if (warned.length) {
            update();  // shows the box as it was while the question is open
            if (asking)
                return;
            asking = true;
            const yes = await confirmTick(warned).finally(() => {
                asking = false;
            });
            if (!yes) {
                update();
                return;
            }
        }
        setTicked(node, ticking);
        actions.ticked();
    }

    function checkbox(node, label, describedBy) {
        const id = `tick-${++serial}`;
        const box = h('input', { type: 'checkbox', id, disabled: !hasLeaves(node), 'aria-describedby': describedBy,
            onchange: () => onTick(node, box) });
        const note = h('span', { class: 'selected-note muted' });
        boxes.push([box, node, note]);
        return { box, id, note, label: h('label', { for: id, class: 'name' }, label) };
    }

    function twisty(node, list, name) {
        const button = h('button', { class: 'twisty', type: 'button', 'aria-controls': list.id,
            'aria-expanded': String(Boolean(node.expanded)), 'aria-label': t('result.details', { name }) },
        icon('chevron'));
        button.addEventListener('click', () => {
            node.expanded = !node.expanded;
            button.setAttribute('aria-expanded', String(node.expanded));
            list.hidden = !node.expanded;
        });
        list.hidden = !node.expanded;
        return button;
    }

    function itemRow(item) {
        const warningId = item.warning ? `warning-${++serial}` : undefined;
        const { box, label } = checkbox(item, item.name, warningId);
        // The warning sits under the name and wraps: it is never cut off.
        const name = item.warning
            ? h('span', { class: 'name-stack' }, label,
                h('span', { class: 'item-warning', id: warningId }, icon('warn'), h('span', {}, item.warning)))
            : label;
        return h('li', { class: 'item', 'data-id': item.id },
            h('div', { class: 'row' }, h('span', { class: 'twisty-space' }), box, name,
                h('span', { class: 'size' }, size(item.size))),
            filesToggle(item));
    }

    function programRow(program) {
        const { box, label, note } = checkbox(program, program.name);
        const list = h('ul', { class: 'items', id: `items-${++serial}` }, program.items.map(itemRow));
        return h('li', { class: 'program', 'data-id': program.id },
            h('div', { class: 'row' },
                program.items.length ? twisty(program, list, program.name) : h('span', { class: 'twisty-space' }),
                box, label, note, h('span', { class: 'size' }, size(program.size))),
            program.items.length > 0 ? list : filesToggle(program));
    }

    function groupBlock(group) {
        if (group.expanded === undefined)
            group.expanded = true;
        const { box, label, note } = checkbox(group, group.name);
        const list = h('ul', { class: 'programs', id: `programs-${++serial}` }, group.programs.map(programRow));
        return h('li', { class: 'group', 'data-id': group.id },
            h('div', { class: 'row group-row' }, twisty(group, list, group.name), box, label, note,
                h('span', { class: 'size' }, size(group.size))),
            list);
    }

    const selectedTotal = h('strong', { class: 'selected-total' });
    // Shown only while the last change of ticks could not be saved.
    const notSaved = h('p', { class: 'notice warn', role: 'status', id: 'ticks-not-saved' },
        icon('warn'), t('choices.notSaved'));
    const cleanButton = h('button', { class: 'primary', id: 'clean', onclick: () => actions.clean() });
    const hint = h('span', { class: 'muted hint' });
    const language = languages.find((candidate) => candidate.code === report.language);
    const root = h('section', { class: 'screen result', 'aria-labelledby': 'result-heading' },
        h('header', { class: 'summary' },
            h('h2', { id: 'result-heading', tabindex: '-1' }, t('result.heading', { size: size(report.found) })),
            h('p', { class: 'muted' }, t('result.lead'))),
        partial && h('p', { class: 'notice warn', role: 'status' }, icon('warn'), t('result.partial')),
        language && language !== currentLanguage() && h('p', { class: 'notice', role: 'status' },
            t('result.languageNotice'),
            h('button', { class: 'link', type: 'button', onclick: () => actions.scan() }, t('result.rescan'))),
        h('ul', { class: 'tree', 'aria-label': t('result.treeLabel') }, report.groups.map(groupBlock)));
    // The clean button stays in reach however long the list is.
    const dock = h('div', { class: 'action-bar', role: 'region', 'aria-label': t('result.actions') },
        h('p', { class: 'selection', 'aria-live': 'polite' }, t('result.selected'), ' ', selectedTotal),
        hint,
        h('div', { class: 'actions' },
            h('button', { class: 'link', type: 'button', id: 'restore-defaults', onclick: () => actions.restoreDefaults() },
                t('choices.restore')),
            h('button', { class: 'secondary', id: 'rescan', onclick: () => actions.scan() }, t('result.rescan')),
            cleanButton));

    function update() {
        if (app.ticksNotSaved && !notSaved.isConnected)
            root.querySelector('.summary').after(notSaved);
        else if (!app.ticksNotSaved)
            notSaved.remove();
        for (const [box, node, note] of boxes) {
            const state = tickState(node);
            box.checked = state === 'all';
            box.indeterminate = state === 'some';
            if (node.kind !== 'item')
                note.textContent = state === 'some' ? t('result.partSelected', { size: size(selectedSize(node)) }) : '';
        }
        const selected = selectedSize(report);
        selectedTotal.textContent = size(selected);
        const anything = boxes.some(([, node]) => node.kind !== 'group' && tickState(node) !== 'none');
        cleanButton.disabled = !anything;
        cleanButton.textContent = anything ? t('result.clean', { size: size(selected) }) : t('result.cleanNothing');
        hint.textContent = anything ? '' : t('result.hint');
    }
    update();
    return { root, dock, update };
}

function renderEmpty(report, actions) {
    const stopped = !report.complete;
    const root = h('section', { class: 'screen empty', 'aria-labelledby': 'empty-heading' },
        h('div', { class: 'hero' },
            h('div', { class: 'hero-mark ok' }, icon(stopped ? 'warn' : 'check', 'icon hero-icon')),
            h('h2', { id: 'empty-heading', tabindex: '-1' }, t(stopped ? 'result.stoppedEmptyTitle' : 'result.emptyTitle')),
            h('p', { class: 'lead' }, t(stopped ? 'result.stoppedEmptyText' : 'result.emptyText')),
            h('div', { class: 'actions center' },
                h('button', { class: 'secondary', onclick: () => actions.home() }, t('common.home')),
                h('button', { class: 'primary', id: 'rescan', onclick: () => actions.scan() }, t('result.rescan')))));
    return { root };
}
