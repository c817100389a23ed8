// The page's pure parts without a browser: sizes as people read them, the
// scan report and its ticks, and the eight languages' texts.
//   cd tests/e2e && node --test
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatSize, toBig } from '../../html/js/format.js';
import { ScanReport, applySelection, cleaningJobs, leftAfter, parseSelection, recordSelection, restoreDefaults,
    selectedSize, selectionText, setTicked, tickState, warnedToTick } from '../../html/js/report.js';
import { languageForId, languages } from '../../html/js/i18n.js';

const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

test('sizes read as binary units, exact for every 64-bit value', () => {
    const quiet = console.warn;
    console.warn = () => {};
    try {
        for (const [bytes, locale, expected] of [
            ['0', 'en', '0 B'],
            ['1023', 'en', '1,023 B'],
            ['1024', 'en', '1 KiB'],
            ['1536', 'en', '1.5 KiB'],
            ['1536', 'de', '1,5 KiB'],
            // 1.2353 KiB: rounded up, not truncated to 1.235 and then down.
            ['1265', 'en', '1.24 KiB'],
            ['10235', 'en', '10 KiB'],
            [String(100 * 1024 * 1024 - 1), 'en', '100 MiB'],
            // Just below a unit: not "1,024 MiB".
            ['1073741823', 'en', '1 GiB'],
            ['1288490188', 'en', '1.2 GiB'],
            ['18446744073709551615', 'en', '16 EiB'],
            ['-2048', 'en', '−2 KiB'],
            [5 * 1024, 'en', '5 KiB'],
            // Malformed sizes count as nothing rather than breaking a total.
            ['12abc', 'en', '0 B'],
            [undefined, 'en', '0 B'],
        ])
            assert.equal(formatSize(bytes, locale, units), expected, `${bytes} in ${locale}`);
    } finally {
        console.warn = quiet;
    }
    assert.equal(formatSize('1536', 'fr', languages[3].texts.units), '1,5 Kio');
});

// A small report: two programs with items, one without (cleaned whole).
function sampleReport() {
    const report = new ScanReport('en');
    report.begin('1', '1');   // the total sent when counting ends
    report.addGroup('stale', '1', '1', '99');
    report.begin('9007199254741000', '0');   // the report proper starts again
    report.addGroup('System', '9007199254740998', '9007199254740993', '1');
    report.addProgram('Temp', '9007199254740994', '9007199254740993', '4026531841');
    report.addItem('Big', '9007199254740993', '11', true, '18446744073709551615');
    report.addItem('Small', '1', '12', true, '1');
    report.addItem('Kept', '0', '13', false);
    report.addFiles([{ fileName: 'a.log', size: '1' }]);
    report.addFiles([{ fileName: 'b.log', size: '-5' }]);
    report.addProgram('Bin', '4', '4', '61000088');
    report.addGroup('Browsers', '2', '0', '3');
    report.addProgram('Web', '2', '0', '3001');
    report.addItem('Cache', '2', '31', false);
    report.addItem('Cache copy', '0', '31', false);
    return report;
}

test('the report keeps what follows the last total, with the program\'s ids and ticks', () => {
    const report = sampleReport();
    // File counts stay exact to 64 bits; one the program did not send is unknown, never 0.
    assert.deepEqual(report.groups[0].programs[0].items.map((item) => item.fileCount), [2n ** 64n - 1n, 1n, null]);
    assert.deepEqual(report.groups.map((group) => group.name), ['System', 'Browsers']);
    const [system, browsers] = report.groups;
    assert.deepEqual(system.programs[0].items.at(-1).files, [{ name: 'a.log', size: 1n }, { name: 'b.log', size: -5n }]);
    // Past 2^53 a Number sum would be off.
    assert.equal(selectedSize(report), 9007199254740998n);
    assert.equal(report.found, 9007199254741000n);
    assert.deepEqual([tickState(system), tickState(system.programs[0]), tickState(system.programs[1]), tickState(browsers)],
        ['some', 'some', 'all', 'none']);
    assert.deepEqual(cleaningJobs(report).map(({ groupId, programId, itemIds }) => [groupId, programId, itemIds]), [
        ['1', '4026531841', ['11', '12']],
        ['1', '61000088', []],
    ]);

    // Ticking a level ticks everything below; an id listed twice goes once.
    setTicked(browsers, true);
    setTicked(system.programs[1], false);
    assert.equal(tickState(system), 'some');
    assert.deepEqual(cleaningJobs(report).map(({ programId, itemIds }) => [programId, itemIds]), [
        ['4026531841', ['11', '12']],
        ['3001', ['31']],
    ]);
    setTicked(report.groups[0], false);
    setTicked(report.groups[1], false);
    assert.deepEqual(cleaningJobs(report), []);
    assert.equal(selectedSize(report), 0n);
});

test('what a later scan still finds of a cleaned program', () => {
    const before = sampleReport();
    const [temp, bin] = cleaningJobs(before);
    const after = new ScanReport('en');
    after.begin('10');
    after.addGroup('System', '10', '0', '1');
    after.addProgram('Temp', '6', '0', '4026531841');
    after.addItem('Small', '1', '12', true);
    after.addItem('Kept', '5', '13', false);
    after.addProgram('Bin', '4', '4', '61000088');
    assert.equal(leftAfter(temp, after), 1n);
    assert.equal(leftAfter(bin, after), 4n);
    assert.equal(leftAfter(temp, new ScanReport('en')), 0n);
});

// Every string leaf with its key, and the plural forms as objects.
function leaves(node, prefix = '') {
    return Object.entries(node).flatMap(([key, value]) => {
        const path = prefix ? `${prefix}.${key}` : key;
        if (typeof value === 'object' && !Array.isArray(value) && !Object.keys(value).every((k) => ['zero', 'one', 'two', 'few', 'many', 'other'].includes(k)))
            return leaves(value, path);
        return [[path, value]];
    });
}

function placeholders(text) {
    return [...String(text).matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
}

// The same item id under two groups, a program without items (the recycle
// bin), and an item the rules never preselect.
function choicesReport() {
    const report = new ScanReport('en');
    report.begin('100');
    report.addGroup('Caches', '60', '50', '3');
    report.addProgram('Browser', '60', '50', '100');
    report.addItem('Cache', '50', '1', true, '2', '');
    report.addItem('Logs', '10', '2', false, '1', '');
    report.addGroup('Privacy', '30', '0', '10');
    report.addProgram('Browser', '30', '0', '100');
    report.addItem('Cookies', '20', '6', false, '1', 'Signs you out of websites.');
    report.addItem('Logs', '10', '2', false, '1', '');
    report.addGroup('Recycle bin', '10', '10', '6');
    report.addProgram('Recycle bin', '10', '10', '61000088');
    return report;
}

test('saved ticks: only the user\'s changes are kept, by rule ids, and ids this scan lacks survive', () => {
    const report = choicesReport();
    // What the program hands over, an entry for a program this scan did not find included.
    const saved = parseSelection('# group program item ticked\n3 100 1 0\n10 100 6 1\n24 999 99901 1\n');
    applySelection(report, saved);
    const [caches, privacy, bin] = report.groups.map((group) => group.programs[0]);
    assert.deepEqual([...caches.items, ...privacy.items, bin].map((leaf) => leaf.ticked), [false, false, true, false, true]);

    // The user ticks the logs of group 3 (not those of group 10) and unticks the bin.
    caches.items[1].ticked = true;
    bin.ticked = false;
    // Reticking the cache by hand is its default again: its entry goes.
    caches.items[0].ticked = true;
    const next = recordSelection(report, saved);
    assert.equal(selectionText(next), '10 100 6 1\n24 999 99901 1\n3 100 2 1\n6 61000088 0 0\n');
    assert.deepEqual(warnedToTick(privacy), []);  // ticked already: nothing to ask

    restoreDefaults(report);
    assert.deepEqual([...caches.items, ...privacy.items, bin].map((leaf) => leaf.ticked), [true, false, false, false, true]);
    assert.deepEqual(warnedToTick(report.groups[1]).map((leaf) => leaf.name), ['Cookies']);
    assert.deepEqual(warnedToTick(caches), []);
});

test('all eight languages are complete translations in the program\'s order', () => {
    assert.deepEqual(languages.map((language) => [language.code, language.id]), [
        ['zh', 2052], ['en', 1033], ['de', 1031], ['fr', 1036], ['es', 3082], ['pt', 2070], ['ru', 1049], ['it', 1040]]);
    const english = new Map(leaves(languages[1].texts));
    // Words that are the same in English and that language.
    const bytes = ['cleanCheck.confirm.bytes.one', 'cleanCheck.confirm.bytes.other'];
    const sameAsEnglish = { de: ['version', 'result.showFiles.one'], fr: ['version'], es: bytes, pt: bytes,
        it: ['large.count.one', 'cleanCheck.confirm.files.one', 'cleanCheck.confirm.bytes.one', 'done.stayed.files.one'] };
    for (const { code, texts } of languages) {
        const entries = leaves(texts);
        assert.deepEqual(entries.map(([key]) => key).sort(), [...english.keys()].sort(), `${code}: the same texts as English`);
        assert.equal(texts.units.length, english.get('units').length, `${code}: units`);
        const categories = new Intl.PluralRules(texts.tag).resolvedOptions().pluralCategories.sort();
        for (const [key, value] of entries) {
            if (key === 'units')
                continue;
            const forms = typeof value === 'object' ? value : { other: value };
            const englishForms = typeof english.get(key) === 'object' ? english.get(key) : { other: english.get(key) };
            if (typeof value === 'object')
                assert.deepEqual(Object.keys(value).sort(), categories, `${code}: plural forms of ${key}`);
            for (const [form, text] of Object.entries(forms)) {
                assert.ok(typeof text === 'string' && text.trim(), `${code}: ${key} is empty`);
                assert.deepEqual(placeholders(text), placeholders(englishForms.other), `${code}: placeholders of ${key}.${form}`);
                if (code !== 'en' && !['name', 'tag'].includes(key) && englishForms[form] === text)
                    assert.ok((sameAsEnglish[code] ?? []).includes(typeof value === 'object' ? `${key}.${form}` : key),
                        `${code}: ${key} is not translated`);
            }
        }
    }
});

test('a language id finds its language, also for other countries\' variants', () => {
    for (const [id, code] of [[2052, 'zh'], [1033, 'en'], [2057, 'en'], [1031, 'de'], [3079, 'de'], [3082, 'es'],
        [1034, 'es'], [2070, 'pt'], [1046, 'pt'], [1049, 'ru'], [1040, 'it'], [1036, 'fr'], [1041, null], [0, null]])
        assert.equal(languageForId(id)?.code ?? null, code, `id ${id}`);
    assert.equal(toBig('18446744073709551615'), 2n ** 64n - 1n);
});
