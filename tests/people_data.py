"""The five-person table that the selection tests share."""


def five_people() -> dict:
    """Columns of five people; Cid has no city, and two people share an age."""
    return {
        "pid": [1, 2, 3, 4, 5],
        "name": ["Ann", "Bob", "Cid", "Dee", "Eve"],
        "age": [40, 25, 33, 25, 51],
        "dept": ["b", "a", "a", "c", "b"],
        "city": ["Oslo", "Rome", None, "Oslo", "Rome"],
    }
