"""tamsel.dask.apply_files on a local cluster of two worker processes: a
dozen small files, one of them broken, each written as the command's batch
writes it, and the broken one's error kept."""

import numpy as np
import pytest

import tamsel
import tamsel.dask
from conftest import sample, tamsel_command, write_png


@pytest.fixture
def folder(tmp_path):
    inputs = []
    for index in range(11):
        path = tmp_path / "in" / f"image{index:02}.png"
        path.parent.mkdir(exist_ok=True)
        write_png(path, sample(10 + index, 14 + 2 * index, seed=index))
        inputs.append(path)
    broken = tmp_path / "in" / "broken.png"
    broken.write_bytes(b"not a PNG at all")
    inputs.insert(5, broken)
    return tmp_path, inputs


def test_a_dozen_files_on_two_workers(cluster, folder):
    local, client = cluster
    tmp_path, inputs = folder
    assert len(client.scheduler_info()["workers"]) == 2

    results = tamsel.dask.apply_files(inputs, tmp_path / "out", "shadow", client=client, inputBlur=2, inputOffset=4)
    run = tamsel_command("apply", "shadow", "--out-dir", tmp_path / "expected", *inputs, "inputBlur=2", "inputOffset=4")
    assert run.status == 1

    assert [source for source, _ in results] == [str(path) for path in inputs]
    for source, outcome in results:
        if source.endswith("broken.png"):
            assert isinstance(outcome, tamsel.TamselError)
            assert outcome.status == tamsel.Status.FILE_ERROR
            assert f"tamsel: {source}: {outcome}\n" in run.err
            continue
        name = source.rsplit("/", 1)[1]
        assert outcome == str(tmp_path / "out" / name)
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "expected" / name).read_bytes()


def test_what_fails_for_every_file_fails_before_any(cluster, folder):
    _, client = cluster
    tmp_path, inputs = folder
    with pytest.raises(tamsel.TamselError) as raised:
        tamsel.dask.apply_files(inputs, tmp_path / "out", "shadow", client=client, inputNothing=1)
    assert raised.value.status == tamsel.Status.USAGE_ERROR
    with pytest.raises(tamsel.TamselError) as raised:
        tamsel.dask.apply_files([inputs[0], tmp_path / inputs[0].name], tmp_path / "out", "shadow", client=client)
    assert "would both write" in str(raised.value)
    assert not (tmp_path / "out").exists()
